#include "src/lib/launcher.h"

namespace pelro {

bool dispatch_page_command(trellis::PageCall call) {
  // Names match byte for byte: no trimming, no case folding.
  if (call.command == "phien_ban") {
    std::string version = call.app.version_text();
    call.reply.resolve(version);
    return true;
  }
  return false;
}

}  // namespace pelro

#include "src/lib/cap_nhat.h"
#include "src/lib/launcher.h"

namespace pelro {

bool dispatch_page_command(trellis::PageCall call) {
  // Names match byte for byte: no trimming, no case folding.
  if (call.command == "phien_ban") {
    std::string version = call.app.version_text();
    call.reply.resolve(version);
    return true;
  }
  if (call.command == "cap_nhat") {
    // The task owns the call and answers it later; nobody waits for it.
    trellis::spawn([call = std::move(call)]() mutable { run_cap_nhat(std::move(call)); });
    return true;
  }
  return false;
}

}  // namespace pelro

#include "src/lib/cap_nhat.h"
#include "src/lib/launcher.h"

#include <memory>

namespace pelro {

bool dispatch_page_command(trellis::PageCall call) {
  // Names match byte for byte: no trimming, no case folding.
  if (call.command == "phien_ban") {
    std::string version = call.app.version_text();
    call.reply.resolve(version);
    return true;
  }
  if (call.command == "cap_nhat") {
    // The task owns the call and answers it later; nobody waits for it. A
    // task that cannot start (no thread to run it) is answered here instead.
    auto shared = std::make_shared<trellis::PageCall>(std::move(call));
    auto started = trellis::spawn([shared] { run_cap_nhat(std::move(*shared)); });
    if (!started) shared->reply.resolve("loi: " + started.error());
    return true;
  }
  return false;
}

}  // namespace pelro

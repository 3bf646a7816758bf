// The self-update command: check, download, signature, installer.
#pragma once

#include "shell/shell.h"
#include "updater/update.h"

namespace pelro {

// The updater for one update command, from the component's settings and the package.
[[nodiscard]] UpdateResult<Updater> build_updater(const trellis::AppHandle& app);

// The body of one update command's task. Answers "khong", "loi: " and the
// error's text, or nothing when an installer has started (the process has ended).
void run_cap_nhat(trellis::PageCall call);

}  // namespace pelro

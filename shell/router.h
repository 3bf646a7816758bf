// Where a page call goes once the access gate has let it through.
#pragma once

#include "shell/access.h"
#include "shell/shell.h"

namespace pelro::trellis {

// Routes a call: "plugin:" commands to a built-in module or a component, every
// other command to the program's handler. Rejects with the "not found" texts
// when nobody handles it.
void route_page_call(AppState& state, PageCall call, const GateDecision& decision,
                     const std::shared_ptr<ReplyChannel>& channel);

}  // namespace pelro::trellis

// The launcher's side of the navigation gate: a local socket on which the web
// processes ask, for each request of a main-frame document, whether it may be
// sent (see web_extension.cpp, the web-process side).
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <string>

#include "shell/app_state.h"

namespace pelro::trellis::gtk {

// Where a refused main-frame request is sent instead: an address no engine
// loads. Its failure is the gate's own refusal, already decided.
inline constexpr char kRefusedAddress[] = "trellis-refused:";

// Listens for the web processes and hands each new one, with the module's
// folder, the socket's name and its access token.
[[nodiscard]] std::expected<void, Error> start_navigation_gate(AppState& state, WebKitWebContext* context);

// Decided on the event-loop thread by the window whose web view has the page
// `page_id`: true lets the main frame request `uri`. Defined with the windows.
bool decide_main_frame_request(AppState& state, std::uint64_t page_id, const char* uri);

}  // namespace pelro::trellis::gtk

// Parts of the shell's handles that need no GTK.
#include <utility>

#include "shell/app_state.h"

namespace pelro::trellis {

// Concatenates kScheme, "://", kLocalHost and a trailing "/"; callers append page paths after that
// slash.
std::string local_origin() { return std::string(kScheme) + "://" + std::string(kLocalHost) + "/"; }

bool ReplyChannel::answer(bool ok, const nlohmann::json& payload) {
  // exchange returns the previous flag, so among any number of callers on any threads only the
  // first sends, and every later call gets false.
  if (answered_.exchange(true)) return false;
  send(ok, payload);
  return true;
}

void Reply::resolve(const nlohmann::json& value) {
  // Taking the channel out first makes a Reply answer at most once; a second resolve or reject
  // finds it empty.
  if (auto channel = std::exchange(channel_, nullptr)) channel->answer(true, value);
}

void Reply::reject(std::string_view message) {
  if (auto channel = std::exchange(channel_, nullptr)) channel->answer(false, std::string(message));
}

const AppContext& AppHandle::context() const { return state_->context; }
std::string AppHandle::version_text() const { return state_->context.package.version.to_string(); }
const std::vector<std::string>& AppHandle::args() const { return state_->args; }

Component* AppHandle::component(std::string_view name) const {
  for (auto& c : state_->components)
    if (c->name() == name) return c.get();
  return nullptr;
}

}  // namespace pelro::trellis

// The updater's component in the window shell: its settings come from the
// `updater` entry of the plugin settings and are checked when the application
// is built. The updater itself (updater/) knows nothing of the shell.
#pragma once

#include "shell/shell.h"
#include "updater/settings.h"

namespace pelro {

class UpdaterComponent : public trellis::Component {
 public:
  std::string_view name() const override { return "updater"; }
  [[nodiscard]] std::expected<void, std::string> initialize(const trellis::AppHandle& app,
                                                           const nlohmann::json* settings) override;
  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace pelro

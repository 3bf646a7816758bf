// The URL opener: hands addresses to the system's default handler, and puts
// its link-click script into every page.
#pragma once

#include "shell/shell.h"

namespace pelro::trellis {

class OpenerComponent : public Component {
 public:
  std::string_view name() const override { return "opener"; }
  [[nodiscard]] std::expected<void, std::string> initialize(const AppHandle&, const nlohmann::json*) override {
    return {};
  }
  std::vector<std::string> page_scripts() const override;
  bool handle_command(std::string_view command, PageCall& call) override;

  // Opens `url` with the system's default handler for its scheme.
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url) const;
};

// The link-click script, as the opener puts it into pages.
const std::string& link_click_script();

}  // namespace pelro::trellis

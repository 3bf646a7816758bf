#include "src/lib/updater_component.h"

namespace pelro {

std::expected<void, std::string> UpdaterComponent::initialize(const trellis::AppHandle&,
                                                              const nlohmann::json* settings) {
  if (!settings) return std::unexpected(std::string("missing field `pubkey`"));
  auto parsed = parse_updater_settings(*settings);
  if (!parsed) return std::unexpected(parsed.error());
  settings_ = std::move(*parsed);
  return {};
}

}  // namespace pelro

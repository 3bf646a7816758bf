#include "context/app_context.h"

#include <utility>

#include "base/build_config.h"
#include "base/version.h"
#include "context/page_scripts.h"
#include "context/stock_permissions.h"
#include "platform/window_icon.h"

namespace pelro {

namespace {

// The version text (base/version.h, from the build): the configuration
// carries it as text and the package details parse it, so both always agree.
constexpr std::string_view kProductName = "PELRO";

AppSettings make_settings() {
  AppSettings s;
  s.product_name = kProductName;
  s.version = kVersionText;
  s.identifier = "dev.pelro.app";
  // No window comes from configuration: the setup hook makes the only one.
  s.window_list = {};
  s.content_policy = std::nullopt;
  s.freeze_page_prototypes = false;
  s.global_page_api = true;
  s.frontend_dir = "../ui";
  s.dev_address = std::nullopt;
  s.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.ico"};

  // The updater's settings, key by key. Any key not set here leaves that
  // updater setting on its default. The URL opener has no entry: it runs on
  // its defaults.
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({build_config::updater_endpoint()});
  updater["pubkey"] = build_config::updater_pubkey();
  updater["windows"] = nlohmann::json::object({{"installMode", "passive"}});
  s.plugins.emplace("updater", std::move(updater));
  return s;
}

}  // namespace

std::expected<AppContext, std::string> build_app_context(AssetTable assets) {
  // 1. Configuration.
  AppSettings settings = make_settings();

  // 2. Assets: the record owns the table from here on.
  AssetTable owned_assets = std::move(assets);

  // 3. Default window icon, from the executable's own icon resource. Without
  // one (always so on Linux) the record carries no default icon; the reason
  // is of no use to anyone at start-up, so it is dropped unreported.
  std::optional<WindowIcon> window_icon;
  if (auto icon = platform::load_window_icon())
    window_icon = WindowIcon{.rgba = std::move(icon->rgba), .width = icon->width, .height = icon->height};

  // 4. Package details. The compiled-in text always parses; should it ever
  // not, the parser's message is the error.
  PackageDetails package;
  package.name = kProductName;
  auto version = parse_semver(kVersionText);
  if (!version) return std::unexpected(std::move(version.error()));
  package.version = std::move(*version);
  package.authors = "";
  package.description = "Ứng dụng PΞLRØ: chơi game và quản trị cho nhân viên";
  package.package_name = "pelro-app";

  // 5. and 6. Command permissions: the stock sets, then the program's grant.
  PermissionTable permissions = stock_permission_table();
  GrantTable grants = program_grants();

  // 7. Assembly, in the record's member order.
  return AppContext{
      .settings = std::move(settings),
      .package = std::move(package),
      .app_icon = std::nullopt,
      .default_window_icon = std::move(window_icon),
      .permissions = std::move(permissions),
      .grants = std::move(grants),
      .assets = std::move(owned_assets),
      .page_api_scripts = {std::string(page_api_script()), std::string(opener_api_script()),
                           std::string(updater_api_script())},
  };
}

}  // namespace pelro

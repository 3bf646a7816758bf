// The compiled-in record the window shell is built from: configuration, package
// details, command permissions, the default window icon, the embedded web assets
// and the page API scripts. Built once at start-up, read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.h"
#include "context/asset_table.h"
#include "context/permissions.h"

namespace pelro {

// Per-component settings: component name -> its JSON settings.
using PluginSettings = std::map<std::string, nlohmann::json>;

struct BundleSettings {
  std::vector<std::string> icons;  // used only for packaging
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<nlohmann::json> window_list;     // windows declared by configuration (none)
  std::optional<std::string> content_policy;   // content-security policy (none)
  bool freeze_page_prototypes = false;
  bool global_page_api = true;
  std::string frontend_dir;
  std::optional<std::string> dev_address;      // development server (none)
  BundleSettings bundle;
  PluginSettings plugins;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A window icon as 8-bit RGBA rows, top row first.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppSettings settings;
  PackageDetails package;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<WindowIcon> default_window_icon;
  PermissionTable permissions;
  GrantTable grants;
  AssetTable assets;
  std::array<std::string, 3> page_api_scripts;  // shell, URL opener, updater
};

// Builds the record on the calling thread (the context thread). An error is
// fatal: the context thread reports it on standard error and start-up ends the
// process.
[[nodiscard]] std::expected<AppContext, std::string> build_app_context(AssetTable assets);

// The generated table of ui/ (context/generated).
AssetTable embedded_assets();

}  // namespace pelro

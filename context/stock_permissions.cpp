// The stock permission sets of the shell's built-in modules and its two
// components, and the program's grant: the default sets of the built-in
// modules, for pages of the local origin in window "main".
#include <string>
#include <vector>

#include "context/opener_schemes.h"
#include "context/stock_permissions.h"

namespace pelro {

namespace {

// One stock set as plain data: key becomes the manifest's table key, each command yields one
// allow- and one deny- rule, and defaults become the members of the manifest's default group, so
// the per-command rules are generated rather than written out.
struct StockSet {
  const char* key;
  // Underscored command names; their hyphenated copies form the rule identifiers, while the rules
  // themselves name the command as given.
  std::vector<const char*> commands;  // in identifier order
  // Rule identifiers copied as written into the default group's member vector, so the order here
  // is the order the group keeps.
  std::vector<const char*> defaults;  // default group members, in stated order
};

// Command lists of each set; the rules follow from them.
const std::vector<StockSet>& stock_sets() {
  // Built once, on the first call, and kept for the program's lifetime; stock_permission_table
  // walks it through the returned reference on every call.
  static const std::vector<StockSet> sets = {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "fetch_profile_identifiers", "identifier", "name", "register_listener", "remove_data_store",
        "remove_listener", "remove_profile", "set_app_theme", "set_dock_visibility", "supports_multiple_windows",
        "trellis_version", "version"},
       {"allow-version", "allow-name", "allow-trellis-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
        "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "resolve_external_bin"},
       {"allow-resolve-directory", "allow-resolve-external-bin", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
        "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
        "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
        "show_menu"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-templated", "allow-set-native-icon", "allow-set-show-menu-on-left-click",
        "allow-set-show-menu-on-right-click", "allow-show-menu", "allow-set-icon-as-template",
        "allow-set-icon-with-as-template"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
        "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
        "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
        "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
        "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
        "allow-scene-identifier", "allow-internal-toggle-maximize"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  return sets;
}

// Turns a command name into its identifier form by replacing every underscore with a hyphen, e.g.
// "remove_by_id" gives "remove-by-id"; all other characters are kept.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// Every manifest's default group is named "default" with an empty description; only the member
// list differs between them.
PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

}  // namespace

// Builds a fresh table on each call: a "core" manifest that only gathers default groups, then one
// manifest per stock set. Rules sit in a std::map, so whatever order they are added in they stay
// sorted by identifier, which puts every allow- rule before every deny- rule.
PermissionTable stock_permission_table() {
  PermissionTable table;
  // "core" gathers the built-in modules' default groups and has no rules.
  PermissionManifest core;
  // Members use the "core:<module>:default" form, one for each of the nine core: sets below; the
  // opener and updater sets are not named here.
  core.default_group = default_group({"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"});
  // Inserted before the loop; every later key differs from "core", so no stock set replaces or is
  // blocked by it.
  table.emplace("core", std::move(core));

  // Each set contributes its default group, one allow- rule per command, the URL scope rule for
  // the opener only, and one deny- rule per command.
  for (const StockSet& set : stock_sets()) {
    PermissionManifest manifest;
    // Converts the const char* members to strings through the iterator-range constructor, keeping
    // their stated order.
    manifest.default_group = default_group({set.defaults.begin(), set.defaults.end()});
    // Allow-rules first, then deny-rules, each in identifier order.
    for (const char* command : set.commands) {
      PermissionRule rule;
      // For "set_icon" this gives "allow-set-icon" with allow_commands {"set_icon"}; emplace
      // leaves an existing rule under the same identifier in place.
      rule.identifier = "allow-" + hyphenated(command);
      rule.allow_commands = {command};
      manifest.rules.emplace(rule.identifier, std::move(rule));
    }
    // Only the opener gets "allow-default-urls", a rule with no commands that carries only URL
    // scope entries; that identifier is among the opener's default members.
    if (std::string_view(set.key) == "opener") {
      PermissionRule urls;
      urls.identifier = "allow-default-urls";
      // Engaged as an empty list first, so the push_back through the arrow below has a vector to
      // grow.
      urls.scope_allow = std::vector<nlohmann::json>{};
      for (std::string_view scheme : kOpenerSchemes) {
        const bool hierarchical = scheme == "http" || scheme == "https";
        urls.scope_allow->push_back(nlohmann::json{{"url", std::string(scheme) + (hierarchical ? "://*" : ":*")}});
      }
      manifest.rules.emplace(urls.identifier, std::move(urls));
    }
    for (const char* command : set.commands) {
      PermissionRule rule;
      // Same walk as the allow- rules: "set_icon" gives "deny-set-icon" with deny_commands
      // {"set_icon"}.
      rule.identifier = "deny-" + hyphenated(command);
      rule.deny_commands = {command};
      manifest.rules.emplace(rule.identifier, std::move(rule));
    }
    // Set keys differ from each other and from "core", so each emplace here inserts a new
    // manifest.
    table.emplace(set.key, std::move(manifest));
  }
  return table;
}

// Returns the fixed grant: every listed command of the nine built-in modules, allowed for the
// local origin in window "main". The lists repeat, sorted, the commands behind each core: set's
// default group in stock_sets, e.g. app's eight; they are written out separately, so editing a
// default group there does not change this grant unless it is edited too.
GrantTable program_grants() {
  // The resolved default sets of the nine built-in modules, by module.
  static const std::vector<std::pair<const char*, std::vector<const char*>>> granted = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "trellis_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "resolve_external_bin"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
        "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
        "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
        "show_menu"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  // Only allowed is filled; denied, command_scopes and global_scopes stay empty.
  GrantTable table;
  for (const auto& [module, commands] : granted) {
    for (const char* command : commands) {
      // Local origin, one window pattern "main" with no wildcards, so only the label "main"
      // matches, no webview patterns and no scope id.
      CommandGrant grant{LocalOrigin{}, {WildcardPattern("main")}, {}, std::nullopt};
      // Keys take the form "plugin:<module>|<command>", e.g. "plugin:window|title"; each command
      // appears once per module, so each key carries a single grant.
      table.allowed.emplace("plugin:" + std::string(module) + "|" + command, std::vector<CommandGrant>{grant});
    }
  }
  // Set explicitly to false, the member's default, since the table holds only the stock defaults.
  table.has_app_permissions = false;
  return table;
}

}  // namespace pelro

// The compiled-in permission sets and the program's grant.
#include <gtest/gtest.h>

#include <set>

#include "context/stock_permissions.h"
#include "shell/access.h"

namespace pelro {
namespace {

// Walks the table with a single iterator alongside the expected list, so keys must come in exactly
// this sorted order. Each manifest needs a default group named "default" and no other groups. The
// counts add up: 36+8+10+44+18+2+32+36+158+7+8 = 359.
TEST(StockPermissions, TwelveManifestsOfThePairedRules) {
  const PermissionTable table = stock_permission_table();
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"core", 0},           {"core:app", 36},  {"core:event", 8}, {"core:image", 10},
      {"core:menu", 44},     {"core:path", 18}, {"core:resources", 2}, {"core:tray", 32},
      {"core:webview", 36},  {"core:window", 158}, {"opener", 7}, {"updater", 8}};
  ASSERT_EQ(table.size(), expected.size());
  std::size_t total = 0;
  auto it = table.begin();
  for (const auto& [key, rules] : expected) {
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second.rules.size(), rules) << key;
    ASSERT_TRUE(it->second.default_group.has_value()) << key;
    EXPECT_EQ(it->second.default_group->identifier, "default");
    EXPECT_TRUE(it->second.groups.empty());
    total += it->second.rules.size();
    ++it;
  }
  EXPECT_EQ(total, 359u);

  // Every deny-rule has its allow-rule; only allow-default-urls stands alone.
  for (const auto& [key, manifest] : table) {
    for (const auto& [id, rule] : manifest.rules) {
      // No rule may carry a description, target platforms, a rule version or a deny scope.
      EXPECT_FALSE(rule.description || rule.target_platforms || rule.rule_version || rule.scope_deny) << id;
      // "deny-" is 5 characters and "allow-" is 6, so substr strips the prefix: "deny-version"
      // looks for "allow-version", and the other way round.
      if (id.starts_with("deny-")) {
        EXPECT_TRUE(manifest.rules.contains("allow-" + id.substr(5))) << key << " " << id;
      } else if (id != "allow-default-urls") {
        EXPECT_TRUE(manifest.rules.contains("deny-" + id.substr(6))) << key << " " << id;
        // Each paired allow-rule names exactly one command.
        EXPECT_EQ(rule.allow_commands.size(), 1u);
      }
    }
  }
  // allow-default-urls has no commands, only an allow scope of four URL patterns, and it sorts
  // first in the opener manifest.
  const PermissionRule& urls = table.at("opener").rules.at("allow-default-urls");
  EXPECT_TRUE(urls.allow_commands.empty() && urls.deny_commands.empty());
  EXPECT_EQ(nlohmann::json(*urls.scope_allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_EQ(table.at("opener").rules.begin()->first, "allow-default-urls");
  EXPECT_EQ(table.at("updater").default_group->members,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  // The shell-version command sorts between supports_multiple_windows and version.
  const auto& app_rules = table.at("core:app").rules;
  auto shell_version = app_rules.find("allow-trellis-version");
  ASSERT_NE(shell_version, app_rules.end());
  EXPECT_EQ(std::prev(shell_version)->first, "allow-supports-multiple-windows");
  EXPECT_EQ(std::next(shell_version)->first, "allow-version");
}

TEST(ProgramGrants, AreTheResolvedDefaultSetsOfTheBuiltInModules) {
  const PermissionTable table = stock_permission_table();
  // Resolve "core"'s default group through the table, as the grant was made.
  std::set<std::string> resolved;
  for (const std::string& member : table.at("core").default_group->members) {
    // For a member "core:X:Y", the text before the last ':' is the key "core:X", and dropping the
    // five characters "core:" leaves the module "X".
    const std::string key = member.substr(0, member.rfind(':'));
    const std::string module = key.substr(5);
    const PermissionManifest& manifest = table.at(key);
    // The commands allowed by each rule in the module's default group become keys of the form
    // plugin:<module>|<command>.
    for (const std::string& rule_id : manifest.default_group->members)
      for (const std::string& command : manifest.rules.at(rule_id).allow_commands)
        resolved.insert("plugin:" + module + "|" + command);
  }
  const GrantTable grants = program_grants();
  std::set<std::string> keys;
  for (const auto& [key, list] : grants.allowed) {
    keys.insert(key);
    // Every granted command has exactly one grant: the local origin, the single window pattern
    // "main", no webview patterns and no scope.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(list[0].origin));
    ASSERT_EQ(list[0].window_patterns.size(), 1u);
    EXPECT_EQ(list[0].window_patterns[0].text(), "main");
    EXPECT_TRUE(list[0].webview_patterns.empty());
    EXPECT_FALSE(list[0].scope_id.has_value());
  }
  // The grant keys must equal the resolved set, so the grant adds no command beyond the default
  // groups and leaves none out.
  EXPECT_EQ(keys, resolved);
  EXPECT_EQ(grants.allowed.size(), 97u);
  EXPECT_EQ(grants.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(grants.allowed.rbegin()->first, "plugin:window|title");
  EXPECT_TRUE(grants.denied.empty() && grants.command_scopes.empty() && grants.global_scopes.empty());
  EXPECT_FALSE(grants.has_app_permissions);
}

TEST(ProgramGrants, AdmitOnlyTheStartPageInWindowMain) {
  const GrantTable grants = program_grants();
  const trellis::CallOrigin local{true, "trellis://trellis.localhost"};
  const trellis::CallOrigin portal{false, "https://pelro.vn"};
  struct Case {
    const char* command;
    const trellis::CallOrigin* origin;
    const char* window;
    bool proceed;
  } cases[] = {
      {"plugin:app|version", &local, "main", true},
      {"plugin:window|title", &local, "main", true},
      {"plugin:window|set_title", &local, "main", false},
      {"plugin:app|version", &local, "other", false},
      {"plugin:app|version", &portal, "main", false},
      {"phien_ban", &local, "main", true},
      {"cap_nhat", &portal, "main", false},
      {"plugin:opener|open_url", &local, "main", false},
      {"plugin:updater|check", &local, "main", false},
      {"plugin:nothing|x", &local, "main", false},
  };
  // Only commands from the resolved default sets, called from the local origin in window main,
  // pass. set_title, opener and updater commands have no grant. phien_ban, which has no plugin
  // prefix, passes from the local origin, while cap_nhat, which also has none, is refused from the
  // portal.
  for (const auto& c : cases)
    EXPECT_EQ(trellis::check_page_call(grants, c.command, *c.origin, c.window, c.window).proceed, c.proceed)
        << c.command << " in " << c.window;
}

}  // namespace
}  // namespace pelro

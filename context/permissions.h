// Records of the command permissions: the stock permission sets and the
// program's grant in resolved form, plus the access rule that the window
// shell applies to every page call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelro {

struct PermissionRule {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> target_platforms;
  std::optional<std::uint64_t> rule_version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionRule> rules;
  std::map<std::string, PermissionGroup> groups;
  std::optional<nlohmann::json> scope_schema;
};

using PermissionTable = std::map<std::string, PermissionManifest>;

// A shell-style label pattern: '*' stands for any run of characters, '?' for
// one character; matched case-sensitively against the whole label.
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;

 private:
  std::string text_;
};

struct LocalOrigin {};
struct RemoteOrigin {
  std::string pattern;  // a URL pattern; no grant of this program uses one
};
using CommandOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  CommandOrigin origin;
  std::vector<WildcardPattern> window_patterns;
  std::vector<WildcardPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
  bool has_app_permissions = false;
};

}  // namespace pelro

// The navigation allow-list over addresses as the URL parser reads them.
#include "src/lib/allow_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "shell/navigation_scope.h"

namespace pelro {
namespace {

struct Case {
  const char* address;
  bool allowed;
};
const Case cases[] = {
    // The start page and the portal.
    {"trellis://trellis.localhost/index.html", true},
    // The local origin lives under the shell's scheme: over the network its
    // host is a loopback name any local server can answer.
    {"http://trellis.localhost/index.html", false},
    {"https://trellis.localhost:8443/", false},
    {"https://pelro.vn/choi", true},
    // The studio host and its subdomains, under http and https only.
    {"http://pelro.vn/", true},
    {"https://a.b.pelro.vn/x", true},
    {"https://.pelro.vn/", true},  // an empty first label is still a subdomain
    {"https://evilpelro.vn/", false},
    {"https://pelro.vn.evil.com/", false},
    {"ftp://pelro.vn/", false},
    {"ws://pelro.vn/", false},
    {"wss://pelro.vn/", false},
    {"file://pelro.vn/x", false},
    // Google: subdomains of the main and static hosts, the sign-in host, not
    // the two hosts themselves.
    {"https://google.com/", false},
    {"https://www.google.com/", true},
    {"https://accounts.google.com/signin", true},
    {"https://x.accounts.google.com/", true},
    {"https://gstatic.com/", false},
    {"https://fonts.gstatic.com/", true},
    {"https://notgoogle.com/", false},
    // Discord and all its subdomains.
    {"https://discord.com/", true},
    {"https://cdn.discord.com/", true},
    // The local origin's host admits itself only.
    {"http://x.trellis.localhost/", false},
    // Schemes allowed whatever the rest.
    {"about:blank", true},
    {"data:text/html,<p>x", true},
    {"blob:https://evil.com/1234", true},
    {"trellis://anything/at/all", true},
    {"mailto:a@pelro.vn", false},
    {"tel:+84123", false},
    {"javascript:alert(1)", false},
    // User information and ports change nothing; the host alone counts.
    {"https://user:pw@pelro.vn:8443/", true},
    {"https://pelro.vn@evil.com/", false},
    // Capitals are folded by the parser; a trailing dot is kept and matches
    // nothing.
    {"HTTPS://PELRO.VN/", true},
    {"https://pelro.vn./", false},
    {"https://discord.com./", false},
    // Hosts the parser rewrites before the rules see them.
    {"https://%70elro.vn/", true},
    {"https://pelro%2evn/", true},
    {"https://ｐｅｌｒｏ.vn/", true},
    {"https://pelro.vn%2e/", false},
    {"http://127.0.0.1/", false},
    {"http://0x7f.1/", false},
    {"https://www.google.com:443/", true},
    {"https://www.google.com:8443@evil.com/", false},
    {"https://a.discord.com:1@evil.com/", false},
    {"https://evil.com/?.discord.com/", false},
    {"https://evil.com/#www.google.com/", false},
    {"https://evil.com/.pelro.vn/", false},
    {"https://xn--bcher-kva.discord.com/", true},
    {"https://pelroxvn/", false},
    {"https://pelro.vn:80/", true},
};

TEST(AllowList, DecidesAddressesAsWritten) {
  ASSERT_EQ(studio_host(), "pelro.vn");  // the default build setting
  for (const auto &c : cases) {
    auto url = parse_url(c.address);
    ASSERT_TRUE(url.has_value()) << c.address;
    EXPECT_EQ(is_allowed_url(*url), c.allowed) << c.address;
  }
}

// The engine holds the window to the same table through its content rule
// list. Its filters are a subset of ECMAScript regular expressions, so here
// they are read as such over the written-out form of each address, which is
// the engine's canonical form for these: the list must admit exactly what
// the allow-list admits.
TEST(AllowList, ContentRulesAdmitWhatTheAllowListAdmits) {
  const auto rules = nlohmann::json::parse(trellis::content_rule_list(allowed_url_rules()));
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  std::vector<std::regex> lifts;
  for (const auto &rule : rules) {
    EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"}));
    EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({"top-frame"}));
    if (rule["action"]["type"] == "ignore-previous-rules")
      lifts.emplace_back(rule["trigger"]["url-filter"].get<std::string>());
  }
  for (const auto &c : cases) {
    auto url = parse_url(c.address);
    ASSERT_TRUE(url.has_value()) << c.address;
    const std::string href = url->href();
    const bool lifted = std::ranges::any_of(lifts, [&](const std::regex &r) { return std::regex_search(href, r); });
    EXPECT_EQ(lifted, c.allowed) << href;
  }
}

TEST(AllowList, HttpWithoutHostIsRefused) {
  Url url;
  url.scheme = "https";
  EXPECT_FALSE(is_allowed_url(url));
  url.host = "";
  EXPECT_FALSE(is_allowed_url(url));
}

TEST(AllowList, PortalIsOnTheStudioHost) { EXPECT_EQ(portal_url(), "https://pelro.vn/choi"); }

}  // namespace
}  // namespace pelro

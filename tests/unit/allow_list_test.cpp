// The navigation allow-list over addresses as the URL parser reads them.
#include <gtest/gtest.h>

#include "src/lib/allow_list.h"

namespace pelro {
namespace {

TEST(AllowList, DecidesAddressesAsWritten) {
  ASSERT_EQ(studio_host(), "pelro.vn");  // the default build setting
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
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
      // Google: subdomains of the main and static hosts, the sign-in host, not the two hosts themselves.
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
      // Capitals are folded by the parser; a trailing dot is kept and matches nothing.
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
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.address);
    ASSERT_TRUE(url.has_value()) << c.address;
    EXPECT_EQ(is_allowed_url(*url), c.allowed) << c.address;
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

// The start page a build embeds is made for that build's studio host: its
// server probe and portal name the host the build was configured with. Built
// once with the launcher's settings and once with the loopback test settings.
#include <gtest/gtest.h>

#include <string>

#include "base/build_config.h"
#include "context/app_context.h"

namespace pelro {
namespace {

TEST(EmbeddedPage, AddressesNameThisBuildsStudioHost) {
  const auto page = embedded_assets().lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string text(page->begin(), page->end());
  const std::string host = build_config::studio_host();
  EXPECT_NE(text.find("\"https://" + host + "/choi\""), std::string::npos) << host;
  EXPECT_NE(text.find("\"https://" + host + "/api/version\""), std::string::npos) << host;
  EXPECT_EQ(text.find("@PELRO_STUDIO_HOST@"), std::string::npos);
}

}  // namespace
}  // namespace pelro

// The address the check requests, the bundle type of this executable and the
// choice of the platform entry.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "updater/check.h"

namespace pelro {
namespace {

Updater updater_at(const std::string& version) {
  Updater u;
  u.current_version = parse_semver(version).value();
  return u;
}

Url url(const std::string& text) {
  auto parsed = parse_url(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Url{});
}

TEST(EndpointUrl, FillsTheTemplateVariablesInPathQueryAndFragment) {
  struct Case {
    const char* endpoint;
    const char* version;
    std::optional<std::string> target;
    const char* expected;
  } cases[] = {
      {"https://pelro.vn/tai/latest.json", "0.1.2", {}, "https://pelro.vn/tai/latest.json"},
      // braces in the path were percent-encoded by the URL parser; in the query they stay
      {"https://pelro.vn/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?v={{current_version}}&b={{bundle_type}}",
       "0.1.2", {}, "https://pelro.vn/windows/x86_64/0.1.2/nsis?v=0.1.2&b=nsis"},
      {"https://pelro.vn/u#{{arch}}-{{target}}", "0.1.2", {}, "https://pelro.vn/u#x86_64-windows"},
      // the build's "+" would read as a blank in a query: it is escaped, everywhere
      {"https://pelro.vn/{{current_version}}?v={{current_version}}", "1.0.0-rc.1+5", {},
       "https://pelro.vn/1.0.0-rc.1%2B5?v=1.0.0-rc.1%2B5"},
      {"https://pelro.vn/{{target}}?t={{target}}", "0.1.2", "linux", "https://pelro.vn/linux?t=linux"},
      // only whole variables are replaced
      {"https://pelro.vn/{{arch}?x={arch}}&y={{ARCH}}", "0.1.2", {}, "https://pelro.vn/%7B%7Barch%7D?x={arch}}&y={{ARCH}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Updater u = updater_at(c.version);
    u.target = c.target;
    auto result = build_endpoint_url(url(c.endpoint), u);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->href(), c.expected);
  }
}

TEST(EndpointUrl, EscapesControlPlusAndNonAsciiBytesOfTheVersion) {
  EXPECT_EQ(encode_template_value("0.1.2"), "0.1.2");
  EXPECT_EQ(encode_template_value("1.0.0+build.5"), "1.0.0%2Bbuild.5");
  EXPECT_EQ(encode_template_value(std::string("\x00\x1f \x7f\xc3\xa9~%/?", 10)), "%00%1F %7F%C3%A9~%/?");
}

TEST(BundleType, ThisBuildIsTheNsisOneAndCarriesItsMarkerOnce) {
  EXPECT_EQ(detect_bundle_type(), "nsis");
  // Packaging rewrites the code in the file: the marker must be there, once.
  const std::string marker = std::string("__PELRO_BUNDLE_TYPE_TAG_") + std::string(1, 'N') + "SS";
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::string exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int found = 0;
  for (std::size_t at = 0; (at = exe.find(marker, at)) != std::string::npos; ++at) ++found;
  EXPECT_EQ(found, 1);
}

TEST(BundleType, ReadsTheCodeAtTheEndOfA27CharacterMarker) {
  const std::string prefix = "__PELRO_BUNDLE_TYPE_TAG_";
  ASSERT_EQ(prefix.size(), 24u);
  struct Case {
    std::string marker;
    const char* type;
  } cases[] = {
      {prefix + "DEB", "deb"},     {prefix + "RPM", "rpm"},         {prefix + "APP", "appimage"},
      {prefix + "PAC", "unknown"}, {prefix + "MSI", "msi"},         {prefix + "NSS", "nsis"},
      {prefix + "nss", "unknown"}, {prefix + "XYZ", "unknown"},     {prefix + "NSSX", "unknown"},
      {prefix + "NS", "unknown"},  {"", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    EXPECT_EQ(bundle_type_from_marker(c.marker), c.type);
  }
}

TEST(PlatformKeys, InstallerKeyFirstWhenTheBundleNamesOne) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"), (Keys{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("linux", "aarch64", "appimage"), (Keys{"linux-aarch64-appimage", "linux-aarch64"}));
  EXPECT_EQ(platform_keys("windows", "x86_64", "unknown"), (Keys{"windows-x86_64"}));
}

ReleaseManifest with_platforms(std::initializer_list<std::pair<const std::string, ReleasePlatformEntry>> entries) {
  ReleaseManifest m;
  m.platforms.emplace(entries);
  return m;
}

TEST(SelectPlatformEntry, TakesTheFirstKeyFound) {
  const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};
  const ReleasePlatformEntry nsis{url("https://h/nsis.exe"), "s-nsis"};
  const ReleasePlatformEntry plain{url("https://h/plain.exe"), "s-plain"};

  auto both = select_platform_entry(with_platforms({{"windows-x86_64", plain}, {"windows-x86_64-nsis", nsis}}), keys);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->signature, "s-nsis");

  auto second = select_platform_entry(with_platforms({{"windows-x86_64", plain}, {"linux-x86_64", nsis}}), keys);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->url.href(), "https://h/plain.exe");

  ReleaseManifest flat;
  flat.url = url("https://h/flat.exe");
  flat.signature = "s-flat";
  auto from_flat = select_platform_entry(flat, keys);
  ASSERT_TRUE(from_flat.has_value());
  EXPECT_EQ(from_flat->url.href(), "https://h/flat.exe");
  EXPECT_EQ(from_flat->signature, "s-flat");
}

TEST(SelectPlatformEntry, NoKeyFoundListsEveryKeyTried) {
  auto none = select_platform_entry(with_platforms({{"linux-x86_64", {url("https://h/l"), "s"}}}),
                                    {"windows-x86_64-nsis", "windows-x86_64"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, UpdateError::Kind::FallbackPlatformsNotFound);
  EXPECT_EQ(none.error().text,
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
}

TEST(CheckForUpdate, NoEndpointsFindsNoRelease) {
  auto result = check_for_update(updater_at("0.1.2"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, UpdateError::Kind::ReleaseNotFound);
  EXPECT_EQ(result.error().text, "Could not fetch a valid release JSON from the remote");
}

}  // namespace
}  // namespace pelro

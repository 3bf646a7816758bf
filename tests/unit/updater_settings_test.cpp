// The updater's settings: what it accepts and what stops the application.
#include <gtest/gtest.h>

#include "src/lib/launcher.h"
#include "updater/settings.h"

namespace pelro {
namespace {

TEST(UpdaterSettings, ReadsTheConfiguredShape) {
  auto settings = parse_updater_settings(nlohmann::json::parse(R"({
    "endpoints": ["https://pelro.vn/tai/latest.json"], "pubkey": "key",
    "windows": {"installMode": "passive"}})"));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].href(), "https://pelro.vn/tai/latest.json");
  EXPECT_EQ(settings->pubkey, "key");
  EXPECT_EQ(settings->windows.install_mode, InstallMode::Passive);
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
}

TEST(UpdaterSettings, DefaultsAndAliases) {
  auto settings = parse_updater_settings(nlohmann::json::parse(
      R"({"pubkey":"k","allow-downgrades":true,"requireSignedVersion":true,"windows":{"installerArgs":["/x"]}})"));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_TRUE(settings->allow_downgrades);
  EXPECT_TRUE(settings->require_signed_version);
  EXPECT_EQ(settings->windows.install_mode, InstallMode::Passive);
  EXPECT_EQ(settings->windows.installer_args, std::vector<std::string>{"/x"});
}

TEST(UpdaterSettings, RefusesWhatItCannotUse) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"endpoints":["http://pelro.vn/tai/latest.json"],"pubkey":"k"})", kInsecureEndpointText},
      {R"({"endpoints":["HTTP://pelro.vn/"],"pubkey":"k"})", kInsecureEndpointText},
      {R"({"endpoints":["ftp://pelro.vn/"],"pubkey":"k"})", kInsecureEndpointText},
      {R"({"endpoints":["https://pelro.vn/"]})", "missing field `pubkey`"},
      {R"({"pubkey":5})", "invalid type for `pubkey`: a number, expected a string"},
      {R"({"pubkey":"k","endpoints":"https://pelro.vn/"})", "invalid type for `endpoints`: a string, expected an array of URLs"},
      {R"({"pubkey":"k","endpoints":[7]})", "invalid type for `endpoints`: a number, expected a URL string"},
      {R"({"pubkey":"k","endpoints":["not a url"]})", "invalid URL in `endpoints`: not a url"},
      {R"({"pubkey":"k","windows":{"installMode":"silent"}})", "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey":"k","windows":[]})", "invalid type for `windows`: an array, expected an object"},
      {R"({"pubkey":"k","allowDowngrades":"yes"})", "invalid type for `allowDowngrades`: a string, expected a boolean"},
      {R"([])", "invalid type for `updater`: an array, expected an object"},
  };
  for (const auto& c : cases) {
    auto settings = parse_updater_settings(nlohmann::json::parse(c.json));
    ASSERT_FALSE(settings.has_value()) << c.json;
    EXPECT_EQ(settings.error(), c.error) << c.json;
  }
  // The insecure-transport flag is what lets another scheme through.
  EXPECT_TRUE(parse_updater_settings(nlohmann::json::parse(
                  R"({"endpoints":["http://x/"],"pubkey":"k","dangerousInsecureTransportProtocol":true})"))
                  .has_value());
}

TEST(MainWindow, VersionGoesIntoTheInitScriptAsItStands) {
  EXPECT_EQ(version_init_script("0.1.2"), "window.__PELRO_APP='0.1.2';");
  EXPECT_EQ(version_init_script("1.0.0-beta.2+7"), "window.__PELRO_APP='1.0.0-beta.2+7';");
}

}  // namespace
}  // namespace pelro

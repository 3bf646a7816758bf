#include "context/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/build_config.h"
#include "base/version.h"
#include "context/page_scripts.h"

namespace pelro {
namespace {

const AppContext& context() {
  static const AppContext ctx = [] {
    auto built = build_app_context(embedded_assets());
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return ctx;
}

TEST(AppContext, SettingsHoldTheConfiguredValues) {
  const AppSettings& s = context().settings;
  EXPECT_EQ(s.product_name, "PELRO");
  EXPECT_EQ(s.version, kVersionText);
  EXPECT_EQ(s.identifier, "dev.pelro.app");
  EXPECT_TRUE(s.window_list.empty());
  EXPECT_FALSE(s.content_policy.has_value());
  EXPECT_FALSE(s.freeze_page_prototypes);
  EXPECT_TRUE(s.global_page_api);
  EXPECT_EQ(s.frontend_dir, "../ui");
  EXPECT_FALSE(s.dev_address.has_value());
  EXPECT_EQ(s.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico"}));
}

TEST(AppContext, PluginSettingsHoldOnlyTheUpdaterWithExactlyItsKeys) {
  const PluginSettings& plugins = context().settings.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_EQ(plugins.begin()->first, "updater");
  const nlohmann::json& updater = plugins.begin()->second;
  ASSERT_TRUE(updater.is_object());

  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));

  EXPECT_EQ(updater["endpoints"], nlohmann::json::array({build_config::updater_endpoint()}));
  const std::string endpoint = updater["endpoints"][0].get<std::string>();
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/tai/latest.json")) << endpoint;

  ASSERT_TRUE(updater["pubkey"].is_string());
  EXPECT_EQ(updater["pubkey"].get<std::string>(), build_config::updater_pubkey());
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);

  EXPECT_EQ(updater["windows"], nlohmann::json::parse(R"({"installMode":"passive"})"));
}

TEST(AppContext, PackageDetails) {
  const PackageDetails& p = context().package;
  EXPECT_EQ(p.name, "PELRO");
  // The build's version, a plain major.minor.patch.
  EXPECT_EQ(p.version.to_string(), kVersionText);
  EXPECT_EQ(std::to_string(p.version.major) + "." + std::to_string(p.version.minor) + "." +
                std::to_string(p.version.patch),
            kVersionText);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.authors, "");
  // Spelled out as UTF-8 bytes so that a look-alike letter cannot pass.
  EXPECT_EQ(p.description,
            "\xe1\xbb\xa8ng d\xe1\xbb\xa5ng P\xce\x9eLR\xc3\x98: ch\xc6\xa1i game v\xc3\xa0 "
            "qu\xe1\xba\xa3n tr\xe1\xbb\x8b cho nh\xc3\xa2n vi\xc3\xaan");
  EXPECT_EQ(p.package_name, "pelro-app");
}

TEST(AppContext, CarriesTheAssetsAndThePageScriptsInOrder) {
  const AppContext& ctx = context();
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_EQ(ctx.assets.lookup("/index.html"), embedded_assets().lookup("/index.html"));
  EXPECT_EQ(ctx.assets.entries().size(), 2u);
  EXPECT_EQ(ctx.page_api_scripts[0], page_api_script());
  EXPECT_EQ(ctx.page_api_scripts[1], opener_api_script());
  EXPECT_EQ(ctx.page_api_scripts[2], updater_api_script());
}

}  // namespace
}  // namespace pelro

// Reading the release manifest: the shapes the update server may send and
// the errors of those it must not.
#include <gtest/gtest.h>

#include "updater/check.h"

namespace pelro {
namespace {

UpdateResult<ReleaseManifest> read(std::string_view text) {
  auto document = parse_json_document(text);
  EXPECT_TRUE(document.has_value()) << document.error();
  return read_release_manifest(*document);
}

TEST(ManifestJson, RecordsEveryRepeatedKeyWithItsPath) {
  auto document = parse_json_document(
      R"({"a":1,"a":2,"p":{"k":{"u":1,"u":2},"k":{}},"list":[{"x":1},{"y":1,"y":2}],"b":{"a":1}})");
  ASSERT_TRUE(document.has_value()) << document.error();
  const std::vector<std::vector<std::string>> expected = {
      {"a"}, {"p", "k", "u"}, {"p", "k"}, {"list", "[1]", "y"}};
  EXPECT_EQ(document->duplicate_keys, expected);
  EXPECT_EQ(document->value["a"], 2);  // the value keeps the last one
}

TEST(ManifestJson, RefusesTextThatIsNotJson) {
  for (std::string_view text : {"<!doctype html><html></html>", "", "{\"version\": \"0.2.0\"", "{} {}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json_document(text).has_value());
  }
}

TEST(ReleaseManifest, ReadsTheFlatForm) {
  auto m = read(R"({"version":"0.2.0","notes":"Sửa lỗi","pub_date":"2024-02-29T12:30:00Z",
                   "url":"https://pelro.vn/tai/PELRO_0.2.0_x64-setup.exe","signature":"c2ln","extra":[1]})");
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(m->version.to_string(), "0.2.0");
  EXPECT_EQ(m->notes, "Sửa lỗi");
  EXPECT_EQ(m->pub_date, "2024-02-29T12:30:00Z");
  EXPECT_FALSE(m->platforms.has_value());
  ASSERT_TRUE(m->url.has_value());
  EXPECT_EQ(m->url->href(), "https://pelro.vn/tai/PELRO_0.2.0_x64-setup.exe");
  EXPECT_EQ(m->signature, "c2ln");
}

TEST(ReleaseManifest, PlatformsReplaceTheFlatFormWhichIsThenNotRead) {
  // The flat fields would not even be valid: they are ignored.
  auto m = read(R"({"name":"v0.3.0","url":5,"signature":null,
                   "platforms":{"windows-x86_64":{"url":"https://pelro.vn/a.exe","signature":"s1","size":3},
                                "linux-x86_64":{"url":"https://pelro.vn/b","signature":"s2"}}})");
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(m->version.to_string(), "0.3.0");
  EXPECT_FALSE(m->url.has_value());
  ASSERT_TRUE(m->platforms.has_value());
  ASSERT_EQ(m->platforms->size(), 2u);
  EXPECT_EQ(m->platforms->at("windows-x86_64").url.href(), "https://pelro.vn/a.exe");
  EXPECT_EQ(m->platforms->at("windows-x86_64").signature, "s1");
}

TEST(ReleaseManifest, AcceptedVariants) {
  struct Case {
    const char* json;
    const char* version;
  } cases[] = {
      {R"({"version":"vvv1.0.0-rc.1+7","url":"https://h/x","signature":"s"})", "1.0.0-rc.1+7"},
      {R"({"name":"0.2.0","url":"https://h/x","signature":"s"})", "0.2.0"},
      // null counts as absent for the optional keys
      {R"({"version":"0.2.0","notes":null,"pub_date":null,"platforms":null,"url":"https://h/x","signature":"s"})",
       "0.2.0"},
      // a repeated key that is not read does not matter
      {R"({"version":"0.2.0","x":1,"x":2,"url":"https://h/x","signature":"s"})", "0.2.0"},
      {R"({"version":"0.2.0","pub_date":"2024-02-29t23:59:60.5+07:00","url":"https://h/x","signature":"s"})",
       "0.2.0"},
      {R"({"version":"0.2.0","pub_date":"2000-02-29T00:00:00-12:30","platforms":{}})", "0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = read(c.json);
    ASSERT_TRUE(m.has_value()) << m.error().text;
    EXPECT_EQ(m->version.to_string(), c.version);
  }
}

TEST(ReleaseManifest, RefusesWithTheReadersMessages) {
  using K = UpdateError::Kind;
  struct Case {
    const char* json;
    K kind;
    std::string text;
  } cases[] = {
      {R"("0.2.0")", K::Json, "invalid type: a string, expected a release manifest object"},
      {R"(null)", K::Json, "invalid type: null, expected a release manifest object"},
      {R"({"url":"https://h/x","signature":"s"})", K::Json, "missing field `version`"},
      {R"({"version":"0.2.0","name":"0.2.0","url":"https://h/x","signature":"s"})", K::Json,
       "duplicate field `version`"},
      {R"({"version":"0.2.0","version":"0.2.0","url":"https://h/x","signature":"s"})", K::Json,
       "duplicate field `version`"},
      {R"({"name":"0.2.0","name":"0.3.0","url":"https://h/x","signature":"s"})", K::Json, "duplicate field `name`"},
      {R"({"version":0.2,"url":"https://h/x","signature":"s"})", K::Json,
       "invalid type for `version`: a number, expected a string"},
      {R"({"version":null,"url":"https://h/x","signature":"s"})", K::Json,
       "invalid type for `version`: null, expected a string"},
      {R"({"version":"V0.2.0","url":"https://h/x","signature":"s"})", K::Semver, parse_semver("V0.2.0").error()},
      {R"({"version":"0.2","url":"https://h/x","signature":"s"})", K::Semver, parse_semver("0.2").error()},
      {R"({"version":"0.2.0","notes":1,"url":"https://h/x","signature":"s"})", K::Json,
       "invalid type for `notes`: a number, expected a string"},
      {R"({"version":"0.2.0","notes":"a","notes":"b","url":"https://h/x","signature":"s"})", K::Json,
       "duplicate field `notes`"},
      {R"({"version":"0.2.0","pub_date":"2023-02-29T00:00:00Z","url":"https://h/x","signature":"s"})", K::Json,
       "invalid value for `pub_date`: day out of range"},
      {R"({"version":"0.2.0","pub_date":"2024-01-01 00:00:00Z","url":"https://h/x","signature":"s"})", K::Json,
       "invalid value for `pub_date`: invalid character at position 10"},
      {R"({"version":"0.2.0","pub_date":"2024-01-01T00:00:00","url":"https://h/x","signature":"s"})", K::Json,
       "invalid value for `pub_date`: premature end of input"},
      {R"({"version":"0.2.0","pub_date":"2024-13-01T00:00:00Z","url":"https://h/x","signature":"s"})", K::Json,
       "invalid value for `pub_date`: month out of range"},
      {R"({"version":"0.2.0","pub_date":"2024-01-01T24:00:00Z","url":"https://h/x","signature":"s"})", K::Json,
       "invalid value for `pub_date`: time out of range"},
      {R"({"version":"0.2.0","pub_date":"2024-01-01T00:00:00Zjunk","url":"https://h/x","signature":"s"})", K::Json,
       "invalid value for `pub_date`: trailing input at position 20"},
      {R"({"version":"0.2.0","signature":"s"})", K::Json, "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":null,"signature":"s"})", K::Json,
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/x"})", K::Json,
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/x","url":"https://h/y","signature":"s"})", K::Json,
       "duplicate field `url`"},
      {R"({"version":"0.2.0","url":"not a url","signature":"s"})", K::Url, "invalid URL in `url`: not a url"},
      {R"({"version":"0.2.0","url":"https://h/x","signature":["s"]})", K::Json,
       "invalid type for `signature`: an array, expected a string"},
      {R"({"version":"0.2.0","platforms":[]})", K::Json,
       "invalid type for `platforms`: an array, expected a map of platform entries"},
      {R"({"version":"0.2.0","platforms":{},"platforms":{}})", K::Json, "duplicate field `platforms`"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64-nsis":{"url":"https://h/x"}}})", K::Json,
       "missing field `signature` in platform entry `windows-x86_64-nsis`"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", K::Json,
       "missing field `url` in platform entry `linux-x86_64`"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":"https://h/x"}})", K::Json,
       "invalid type for `windows-x86_64`: a string, expected a platform entry object"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/x","signature":"a"},
                                          "windows-x86_64":{"url":"https://evil/x","signature":"b"}}})",
       K::Json, "duplicate key `windows-x86_64` in `platforms`"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/x","url":"https://evil/x",
                                                            "signature":"a"}}})",
       K::Json, "duplicate field `url` in platform entry `windows-x86_64`"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":null,"signature":"a"}}})", K::Json,
       "invalid type for `url`: null, expected a URL string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = read(c.json);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, c.kind);
    EXPECT_EQ(m.error().text, c.text);
  }
}

}  // namespace
}  // namespace pelro

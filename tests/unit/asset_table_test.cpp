#include "context/asset_table.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/build_config.h"
#include "context/app_context.h"

namespace pelro_test {
pelro::AssetTable fixture_assets();  // generated from small files by the build
}

namespace pelro {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The embedded start page is ui/index.html with the build's studio host in
// place of its placeholder; every other ui/ file is embedded as it is.
Bytes ui_file(const char* name) {
  Bytes bytes = read_file(std::string(PELRO_UI_DIR) + "/" + name);
  if (std::string_view(name) != "index.html") return bytes;
  std::string text(bytes.begin(), bytes.end());
  const std::string marker = "@PELRO_STUDIO_HOST@";
  EXPECT_NE(text.find(marker), std::string::npos) << "ui/index.html has no host placeholder";
  const std::string host = build_config::studio_host();
  for (auto at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + host.size())) {
    text.replace(at, marker.size(), host);
  }
  return {text.begin(), text.end()};
}

Bytes brotli_encode(const Bytes& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    data.size(), data.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> stored, std::size_t expected) {
  Bytes out(expected + 1);
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stored.size(), stored.data(), &size, out.data()) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// A table of one entry "/a" over the given stored bytes.
struct OneEntryTable {
  explicit OneEntryTable(Bytes bytes) : stored(std::move(bytes)), entry{{"/a", stored}} {}
  AssetTable table() const { return AssetTable(entry); }
  Bytes stored;
  AssetEntry entry[1];
};

TEST(EmbeddedAssets, LookupDecodesTheUiFiles) {
  const AssetTable assets = embedded_assets();
  EXPECT_EQ(assets.lookup("/index.html"), ui_file("index.html"));

  const auto logo = assets.lookup("/logo.png");
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(*logo, ui_file("logo.png"));
  // A 512x512 PNG of 8-bit RGBA: signature, then IHDR width, height, bit depth, colour type 6.
  const Bytes head{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                   0, 0, 2, 0, 0, 0, 2, 0, 8, 6};
  ASSERT_GE(logo->size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), logo->begin()));
}

TEST(EmbeddedAssets, OnlyTheExactPathsFindAnything) {
  const AssetTable assets = embedded_assets();
  const std::string_view misses[] = {
      "index.html", "/INDEX.HTML", "/Index.html", "/", "", "/index.htm", "/index.html/",
      "//index.html", "/./index.html", "/ui/index.html", "/index.html?x", "/index.html ",
      std::string_view("/index.html\0", 12), "%2Findex.html", "logo.png", "/LOGO.PNG",
      "/logo.png#", "\\logo.png",
  };
  for (auto path : misses) {
    EXPECT_FALSE(assets.lookup(path).has_value()) << '"' << path << '"';
  }
  EXPECT_TRUE(assets.policy_hashes("/index.html").empty());
  EXPECT_TRUE(assets.policy_hashes("/logo.png").empty());
}

TEST(EmbeddedAssets, EntriesHoldTheMaxQualityStreamsInTableOrder) {
  const AssetTable assets = embedded_assets();
  const auto entries = assets.entries();
  ASSERT_EQ(entries.size(), 2u);
  const char* names[] = {"index.html", "logo.png"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].path, std::string("/") + names[i]);
    const Bytes file = ui_file(names[i]);
    // Stored bytes are exactly the deterministic quality-11 stream of the file.
    const Bytes stored(entries[i].stored.begin(), entries[i].stored.end());
    EXPECT_EQ(stored, brotli_encode(file));
    EXPECT_EQ(brotli_decode(entries[i].stored, file.size()), file);
  }
}

TEST(AssetTable, StoredBytesThatDoNotDecodeGiveNothing) {
  const Bytes text(4000, 'x');
  const Bytes good = brotli_encode(text);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes flipped = good;
  flipped[0] ^= 0xFF;

  const std::pair<const char*, Bytes> bad[] = {
      {"garbage", {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02}},
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"trailing byte", trailing},
      {"damaged header", flipped},
  };
  for (const auto& [what, bytes] : bad) {
    OneEntryTable t(bytes);
    EXPECT_FALSE(t.table().lookup("/a").has_value()) << what;
  }

  OneEntryTable ok(good);
  EXPECT_EQ(ok.table().lookup("/a"), text);
  EXPECT_FALSE(ok.table().lookup("/b").has_value());
  EXPECT_FALSE(AssetTable().lookup("/a").has_value());
}

TEST(AssetTable, DecodedBufferGrowsFarBeyondTheStoredSize) {
  Bytes big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>("PΞLRØ"[i % 7]);
  OneEntryTable t(brotli_encode(big));
  ASSERT_LT(t.stored.size(), 1000u);
  EXPECT_EQ(t.table().lookup("/a"), big);
}

TEST(GeneratedAssetTable, EveryPathFindsItsOwnFileAndNothingElse) {
  const AssetTable assets = pelro_test::fixture_assets();
  const std::string dir = PELRO_ASSET_FIXTURE_DIR;
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 1; i <= 11; ++i) {
    expected.emplace_back("/dir/file" + std::to_string(i) + ".txt",
                          dir + "/file" + std::to_string(i) + ".txt");
  }
  expected.emplace_back("/empty", dir + "/empty.txt");
  expected.emplace_back("/\xe1\xba\xa3nh \xc4\x91\xe1\xba\xb9p.txt", dir + "/file1.txt");
  expected.emplace_back("/q\"uo\\te?.txt", dir + "/file2.txt");

  ASSERT_EQ(assets.entries().size(), expected.size());
  for (const auto& [path, file] : expected) {
    SCOPED_TRACE(path);
    EXPECT_EQ(assets.lookup(path), read_file(file));
    std::size_t seen = 0;
    for (const auto& e : assets.entries()) seen += e.path == path;
    EXPECT_EQ(seen, 1u);
  }
  const auto empty = assets.lookup("/empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  for (std::string_view miss : {"/dir/file12.txt", "/dir/file1.tx", "/dir/file1.txt\n",
                                "/EMPTY", "/\xe1\xba\xa3nh \xc4\x91\xe1\xba\xb9p.TXT"}) {
    EXPECT_FALSE(assets.lookup(miss).has_value()) << miss;
  }
}

}  // namespace
}  // namespace pelro

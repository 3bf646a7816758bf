#include "base/z85.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace pelro {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Z85, EncodesOnlyWholeGroupsOfFourBytes) {
  const std::vector<std::uint8_t> bytes(8, 0xAB);
  EXPECT_EQ(z85_encode(std::span(bytes).first(0)), "");
  for (std::size_t n : {1u, 2u, 3u, 5u, 7u}) {
    EXPECT_FALSE(z85_encode(std::span(bytes).first(n)).has_value()) << n;
  }
}

TEST(Z85, RoundTripsEveryByteValueAndTheExtremes) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 4; ++i) bytes.push_back(0xFF);
  for (int i = 0; i < 4; ++i) bytes.push_back(0x00);
  const auto text = z85_encode(bytes);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), bytes.size() / 4 * 5);
  EXPECT_EQ(text->substr(text->size() - 10), "%nSc000000");
  EXPECT_EQ(z85_decode(*text), bytes);
}

TEST(Z85, DecodeRefusesMalformedText) {
  EXPECT_FALSE(z85_decode("Hell").has_value());      // not a whole group
  EXPECT_FALSE(z85_decode("Hel~o").has_value());     // outside the alphabet
  EXPECT_FALSE(z85_decode("Hel o").has_value());
  EXPECT_FALSE(z85_decode("%nSc1").has_value());     // 2^32: one past the largest group
  EXPECT_FALSE(z85_decode("#####").has_value());
}

}  // namespace
}  // namespace pelro

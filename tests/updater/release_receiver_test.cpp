// The release receiver with its hashing and fault-in threads, fed directly:
// whatever length was declared and however the bytes are cut, the buffer
// holds exactly the bytes in order and the hash is theirs. Small steps make
// the helper threads run often and meet the growth of the buffer.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "updater/release_receiver.h"

namespace pelro {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + (i >> 9)) & 0xFF);
  return bytes;
}

ReleaseHash blake2b(const std::vector<std::uint8_t>& bytes) {
  ReleaseHash hash{};
  EXPECT_GE(sodium_init(), 0);
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  return hash;
}

// Small steps: the helpers wake every few kilobytes.
ReleaseReceiver::Options busy(bool hash) {
  return {.hash = hash, .fault_ahead = 16 << 12, .fault_step = 1 << 12, .hash_batch = 1 << 10};
}

TEST(ReleaseReceiver, HoldsEveryByteInOrderAndItsHashWhateverWasDeclared) {
  const auto release = pattern(3 << 20);
  struct Case {
    const char* name;
    std::optional<std::size_t> declared;
    std::size_t chunk;
  } cases[] = {
      {"declared exactly", release.size(), 16384},
      {"nothing declared", std::nullopt, 16384},
      {"declared too little: the buffer grows", 1000, 16384},
      {"declared nothing useful (0)", 0, 7},
      {"declared too much: a short body", release.size() * 3, 65537},
      {"odd chunks across page boundaries", release.size(), 4097},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseReceiver receiver(busy(true));
    if (c.declared) receiver.expect(*c.declared);
    for (std::size_t at = 0; at < release.size(); at += c.chunk) {
      receiver.add(std::span(release).subspan(at, std::min(c.chunk, release.size() - at)));
    }
    DownloadedRelease got = receiver.finish();
    EXPECT_EQ(got.bytes.size(), release.size());
    EXPECT_TRUE(got.bytes == release);
    ASSERT_TRUE(got.hash.has_value());
    EXPECT_EQ(*got.hash, blake2b(release));
  }
}

TEST(ReleaseReceiver, EmptyBodyAndNoHashAskedFor) {
  {
    ReleaseReceiver receiver(busy(true));
    receiver.expect(1 << 20);
    DownloadedRelease got = receiver.finish();
    EXPECT_TRUE(got.bytes.empty());
    EXPECT_EQ(got.hash, blake2b({}));
  }
  {
    const auto release = pattern(100000);
    ReleaseReceiver receiver(busy(false));
    receiver.add(release);
    DownloadedRelease got = receiver.finish();
    EXPECT_TRUE(got.bytes == release);
    EXPECT_EQ(got.hash, std::nullopt);  // a legacy signature signs the bytes themselves
  }
}

TEST(ReleaseReceiver, DroppedHalfwayStopsItsThreads) {
  // A failed transfer drops the receiver with its helpers at work.
  const auto release = pattern(2 << 20);
  for (int i = 0; i < 20; ++i) {
    ReleaseReceiver receiver(busy(true));
    receiver.expect(release.size() * 2);
    receiver.add(std::span(release).first(static_cast<std::size_t>(i) * 50000 + 1));
  }
}

}  // namespace
}  // namespace pelro

// The large-page hint covers whole large pages inside the given range and
// nothing around it.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// Whether the mapping holding `address` carries the huge-page advice ("hg"
// among its VmFlags in /proc/self/smaps).
bool advised(const char* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

TEST(LargePages, AdviceCoversOnlyWholeLargePagesInsideTheRange) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no large pages here";
  constexpr std::size_t kSpan = 9 * kLargePage;
  void* mapped = mmap(nullptr, kSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + kLargePage - 1) & ~(kLargePage - 1));

  // From one byte into the first large page to one byte into the seventh:
  // large pages two to six lie wholly inside.
  pelro::platform::prefer_large_pages(base + 1, 6 * kLargePage);
  EXPECT_FALSE(advised(base));
  EXPECT_FALSE(advised(base + kLargePage - 1));
  EXPECT_TRUE(advised(base + kLargePage));
  EXPECT_TRUE(advised(base + 6 * kLargePage - 1));
  EXPECT_FALSE(advised(base + 6 * kLargePage));

  // A range holding no whole large page is left alone.
  pelro::platform::prefer_large_pages(base + 6 * kLargePage + 1, kLargePage);
  EXPECT_FALSE(advised(base + 6 * kLargePage + 1));
  EXPECT_FALSE(advised(base + 7 * kLargePage));
  munmap(mapped, kSpan);
}

}  // namespace

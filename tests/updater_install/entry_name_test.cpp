// The checks every archive entry passes before it is extracted: its name, by
// Windows' path rules (checked against the system's own under wine, in
// tests/win32) and Linux's (checked here), and its kind.
#include "updater/entry_name.h"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/updater_install/entry_name_cases.h"
#include "updater/install.h"

namespace pelro {
namespace {

namespace fs = std::filesystem;

// Whether a name, read by Linux's path rules under `folder`, lands outside it.
bool leaves_by_linux_rules(const std::string& name, const fs::path& folder) {
  const fs::path as_path(name);
  if (name.empty() || as_path.is_absolute()) return true;
  for (const auto& part : as_path) {
    if (part == "..") return true;
  }
  const fs::path joined = (folder / as_path).lexically_normal();
  const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), joined.begin(), joined.end());
  return end != folder.end();
}

TEST(EntryName, RefusesNamesThatLeaveTheFolder) {
  const fs::path folder = "/tmp/release";
  for (const auto& c : test::entry_name_cases()) {
    SCOPED_TRACE("\"" + c.name + "\"");
    const auto problem = entry_name_problem(c.name);
    EXPECT_EQ(problem.has_value(), c.refused);
    // A name that Linux would let out of the folder is refused.
    if (leaves_by_linux_rules(c.name, folder)) {
      EXPECT_TRUE(problem.has_value());
    }
  }
  EXPECT_EQ(entry_name_problem(""), "Invalid empty pathname");
  EXPECT_EQ(entry_name_problem("/x"), "Path is absolute");
  EXPECT_EQ(entry_name_problem("\\\\host\\share"), "Path is absolute");
  EXPECT_EQ(entry_name_problem("C:x"), "Path names a drive");
  EXPECT_EQ(entry_name_problem("a\\..\\..\\x"), "Path contains '..'");
}

// Every file type an entry can carry, with and without a hard-link target:
// only a plain file or a folder passes, every other one is refused with a
// kind to name in the error.
TEST(EntryName, OnlyFilesAndFoldersAreExtracted) {
  for (unsigned type = 0; type < 16; ++type) {
    for (const bool hard_link : {false, true}) {
      const auto mode = static_cast<mode_t>(type << 12);
      SCOPED_TRACE(testing::Message() << std::oct << mode << (hard_link ? " hard link" : ""));
      std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
      archive_entry_set_pathname(entry.get(), "setup.exe");
      archive_entry_set_filetype(entry.get(), mode);
      if (hard_link) archive_entry_set_hardlink(entry.get(), "/bin/sh");
      const char* kind = refused_entry_kind(entry.get());
      if (!hard_link && (mode == AE_IFREG || mode == AE_IFDIR)) {
        EXPECT_EQ(kind, nullptr);
      } else {
        ASSERT_NE(kind, nullptr);
        EXPECT_STRNE(kind, "");
      }
    }
  }
}

}  // namespace
}  // namespace pelro

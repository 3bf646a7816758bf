// The checks every archive entry passes before it is extracted: its name, by
// Windows' path rules on every platform, and its kind.
#include "updater/entry_name.h"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>

#include "tests/updater_install/entry_name_cases.h"
#include "updater/install.h"

namespace pelro {
namespace {

TEST(EntryName, RefusesNamesThatLeaveTheFolder) {
  for (const auto& c : test::entry_name_cases()) {
    const auto problem = entry_name_problem(c.name);
    EXPECT_EQ(problem.has_value(), c.refused) << "\"" << c.name << "\"";
  }
  EXPECT_EQ(entry_name_problem(""), "Invalid empty pathname");
  EXPECT_EQ(entry_name_problem("/x"), "Path is absolute");
  EXPECT_EQ(entry_name_problem("\\\\host\\share"), "Path is absolute");
  EXPECT_EQ(entry_name_problem("C:x"), "Path names a drive");
  EXPECT_EQ(entry_name_problem("a\\..\\..\\x"), "Path contains '..'");
}

TEST(EntryName, OnlyFilesAndFoldersAreExtracted) {
  const struct {
    mode_t type;
    bool hard_link;
    const char* kind;  // null: extracted
  } cases[] = {
      {AE_IFREG, false, nullptr},
      {AE_IFDIR, false, nullptr},
      {AE_IFLNK, false, "a symbolic link"},
      {AE_IFREG, true, "a hard link"},
      {AE_IFCHR, false, "a character device"},
      {AE_IFBLK, false, "a block device"},
      {AE_IFIFO, false, "a FIFO"},
      {AE_IFSOCK, false, "a socket"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), "setup.exe");
    archive_entry_set_filetype(entry.get(), c.type);
    if (c.hard_link) archive_entry_set_hardlink(entry.get(), "/bin/sh");
    const char* kind = refused_entry_kind(entry.get());
    EXPECT_STREQ(kind, c.kind) << std::oct << c.type << (c.hard_link ? " hard link" : "");
  }
}

}  // namespace
}  // namespace pelro

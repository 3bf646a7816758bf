// The installer's command line: release kinds, the two escapings, the
// arguments for both kinds in every mode, the program, and the texts of a
// failed start.
#include "updater/install_command.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <random>

#include "platform/command_line.h"

namespace pelro {
namespace {

// Each char is widened to std::uint8_t, so bytes above 0x7F become values 128 to 255 rather than
// negative numbers.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Only the leading bytes decide the kind. A prefix one byte short of a full signature gives
// std::nullopt, and a signature found again at offset 4 ("PK00" then the same four bytes) still
// counts as an archive.
TEST(InstallerKindTest, DecidedFromTheFirstBytes) {
  using K = InstallerKind;
  // The length is given explicitly so the string holds exactly these eight bytes. Its 7-byte
  // prefix below shows that a partial match is not enough.
  const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const struct {
    std::string data;
    std::optional<K> kind;
  } cases[] = {
      {"", std::nullopt},
      {"M", std::nullopt},
      {"MZ", K::SetupProgram},
      {"MZ\x90\x00rest", K::SetupProgram},
      {std::string("PK\x03\x04", 4), K::Archive},
      {std::string("PK\x05\x06", 4), K::Archive},
      {std::string("PK\x07\x08", 4), K::Archive},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"PK\x03", std::nullopt},
      {std::string("PK00PK\x03\x04", 8), K::Archive},
      {std::string("PK00PK\x01\x02", 8), std::nullopt},
      {"PK00PK\x03", std::nullopt},
      {std::string("PK\x03\x04MZ", 6), K::Archive},  // the archive test comes first
      {compound, K::InstallerPackage},
      {compound + "more", K::InstallerPackage},
      {compound.substr(0, 7), std::nullopt},
      {"ELF", std::nullopt},
  };
  // PrintToString prints the input with its bytes escaped, so a failing case can be told apart
  // from the others.
  for (const auto& c : cases) EXPECT_EQ(detect_installer_kind(bytes(c.data)), c.kind) << testing::PrintToString(c.data);
}

TEST(InstallerArgumentTest, SetupProgramEscaping) {
  // Wrapping happens for an empty argument, embedded whitespace or a leading "/", but not for
  // "--x" or a backslash inside a word. For example, "a b\" gains quotes and its trailing
  // backslash is doubled so the closing quote is not escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"--x", "--x"},
      {"a b", "\"a b\""},
      {"/c", "\"/c\""},
      {"", "\"\""},
      {"tab\tx", "\"tab\tx\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},              // n backslashes before a quote become 2n+1
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a b\)", R"("a b\\")"},             // wrapped: the final backslash doubled
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(end\)", R"(end\)"},                // not wrapped: left alone
      {R"(a\b)", R"(a\b)"},
      {R"(x\\ y)", R"("x\\ y")"},            // backslashes inside stay as they are
      {"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", "\"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t\""},
  };
  for (const auto& [argument, escaped] : cases) EXPECT_EQ(escape_setup_argument(argument), escaped) << argument;
}

// Whatever the argument, the system's parser must give it back unchanged.
TEST(InstallerArgumentTest, SetupProgramEscapingSurvivesTheCommandLineParser) {
  // The fixed seed makes all 2000 rounds reproducible. The alphabet is limited to the characters
  // that escaping treats specially, plus two letters.
  std::mt19937 random(20240601);
  const std::string alphabet = "ab \t\"\\/";
  for (int round = 0; round < 2000; ++round) {
    // Each round has one to four arguments of zero to seven characters, so empty arguments and
    // runs of backslashes before quotes occur often.
    std::vector<std::string> args(1 + random() % 4);
    for (auto& arg : args) {
      const std::size_t length = random() % 8;
      for (std::size_t i = 0; i < length; ++i) arg += alphabet[random() % alphabet.size()];
    }
    std::vector<std::string> escaped;
    for (const auto& arg : args) escaped.push_back(escape_setup_argument(arg));
    // The escaped arguments are joined with spaces and split again by the Windows rules, and the
    // split must give back the original list.
    EXPECT_EQ(platform::split_windows_command_line(join_installer_arguments(escaped)), args)
        << join_installer_arguments(escaped);
  }
}

// In these property escapes a quote is written as "" and every inner quote is doubled again. For
// "-k=a b", the text up to the first "=" stays bare and only the value is wrapped. A byte that is
// not valid UTF-8 becomes the replacement character. Unlike setup escaping, a tab alone causes no
// wrapping.
TEST(InstallerArgumentTest, InstallerPackagePropertyEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"--x", "--x"},
      {"/c", "/c"},
      {"a b", R"(""a b"")"},
      {"", R"("""")"},
      {R"(a"b)", R"(""a""""b"")"},
      {"-k=a b", R"(-k=""a b"")"},
      {R"(-k="v")", R"(-k=""""""v"""""")"},
      {"-k=a=b c", R"(-k=""a=b c"")"},     // split at the first "="
      {"x=a b", R"(""x=a b"")"},           // no leading "-": the whole text is quoted
      {"-flag x", R"(""-flag x"")"},       // no "=": the whole text is quoted
      {"tab\tx", "tab\tx"},
      {"a\xFF" "b c", "\"\"a\xEF\xBF\xBD" "b c\"\""},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& [argument, escaped] : cases)
    EXPECT_EQ(escape_msi_property_argument(argument), escaped) << argument;
}

TEST(InstallerArgumentTest, CommandLinesForBothKindsInEveryMode) {
  using K = InstallerKind;
  using M = InstallMode;
  // The first element of each current-arguments list is the program's own path. It never appears
  // in the output; only the elements after it are passed on.
  const std::vector<std::string> launcher = {R"(C:\Program Files\PELRO\pelro.exe)", "--x", "a b", "/c"};
  const std::vector<std::string> configured = {R"(C:\Program Files\PELRO\pelro.exe)"};
  // Installer arguments are appended verbatim, with no escaping. They follow the mode switches,
  // and for a package they come before the relaunch properties.
  const std::vector<std::string> extra = {R"(/D=C:\x)", "--flag"};
  const std::vector<std::string> none;
  const std::string exe = R"(C:\Temp\PELRO-0.2.0-updater-AbC123\PELRO-0.2.0-installer.exe)";
  const std::string msi = R"(C:\Temp\PELRO-0.2.0-updater-AbC123\PELRO-0.2.0-installer.msi)";
  const std::string quoted = "\"" + msi + "\"";
  const struct {
    K kind;
    M mode;
    bool relaunch;
    // These are references to the local vectors above, which outlive the array.
    const std::vector<std::string>& current;
    const std::vector<std::string>& installer_args;
    std::string expected;
  } cases[] = {
      {K::SetupProgram, M::Passive, true, launcher, none, R"(/P /UPDATE /R /ARGS --x "a b" "/c")"},
      {K::SetupProgram, M::Quiet, true, launcher, none, R"(/S /UPDATE /R /ARGS --x "a b" "/c")"},
      {K::SetupProgram, M::BasicUi, true, launcher, none, R"(/UPDATE /ARGS --x "a b" "/c")"},
      {K::SetupProgram, M::Passive, true, configured, none, "/P /UPDATE /R /ARGS"},
      {K::SetupProgram, M::Passive, true, none, none, "/P /UPDATE /R /ARGS"},
      {K::SetupProgram, M::Passive, true, launcher, extra, R"(/P /UPDATE /R /ARGS --x "a b" "/c" /D=C:\x --flag)"},
      {K::SetupProgram, M::Passive, false, launcher, extra, R"(/P /UPDATE /D=C:\x --flag)"},
      {K::InstallerPackage, M::Passive, true, launcher, none,
       "/i " + quoted + R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x ""a b"" /c")"},
      {K::InstallerPackage, M::Quiet, true, launcher, none,
       "/i " + quoted + R"( /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x ""a b"" /c")"},
      {K::InstallerPackage, M::BasicUi, true, launcher, none,
       "/i " + quoted + R"( /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x ""a b"" /c")"},
      {K::InstallerPackage, M::Passive, true, configured, none,
       "/i " + quoted + R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {K::InstallerPackage, M::Passive, true, launcher, extra,
       "/i " + quoted + R"( /passive /promptrestart /D=C:\x --flag AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x ""a b"" /c")"},
      {K::InstallerPackage, M::Passive, false, launcher, extra, "/i " + quoted + R"( /passive /promptrestart /D=C:\x --flag)"},
  };
  // With relaunch false, "/R /ARGS" and the AUTOLAUNCHAPP and LAUNCHAPPARGS properties are dropped
  // entirely, while the extra arguments stay.
  for (const auto& c : cases) {
    // Only the package path appears in the arguments, quoted after "/i". A setup program's own
    // path is not part of its argument list.
    const std::string& path = c.kind == K::InstallerPackage ? msi : exe;
    EXPECT_EQ(join_installer_arguments(
                  build_installer_arguments(c.kind, path, c.mode, c.relaunch, c.current, c.installer_args)),
              c.expected);
  }
}

// A setup program is started by its own path, unquoted even when it contains a blank. A package is
// started through msiexec.exe under System32 of the given Windows folder, or by the bare name when
// no folder is known.
TEST(InstallerArgumentTest, ProgramStarted) {
  const std::string exe = R"(C:\Temp\dir with blank\PELRO-0.2.0-installer.exe)";
  EXPECT_EQ(installer_program(InstallerKind::SetupProgram, exe, std::string(R"(C:\Windows)")), exe);  // unquoted
  EXPECT_EQ(installer_program(InstallerKind::InstallerPackage, "x.msi", std::string(R"(C:\Windows)")),
            R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(installer_program(InstallerKind::InstallerPackage, "x.msi", std::nullopt), "msiexec.exe");
}

// The code is a ShellExecuteW-style return value and system_error is an errno value. A non-zero
// system error usually yields its message plus its own number. Code 26 with ETXTBSY still gives
// the fixed sharing-violation text, so the mapping depends on the code too.
TEST(InstallerLaunchTest, FailureTexts) {
  const struct {
    std::intptr_t code;
    int system_error;
    std::string text;
  } cases[] = {
      {0, 0, "the system is out of memory or resources"},
      // On posix the system error is the errno value: its message and its own
      // number, not the Windows code it maps to.
      {2, ENOENT, "No such file or directory (os error 2)"},
      {3, ENOTDIR, "Not a directory (os error 20)"},
      {3, ELOOP, "Too many levels of symbolic links (os error 40)"},
      {5, EACCES, "Permission denied (os error 13)"},
      {5, EPERM, "Operation not permitted (os error 1)"},
      {8, ENOMEM, "Cannot allocate memory (os error 12)"},
      {11, ENOEXEC, "Exec format error (os error 8)"},
      // An errno value without a Windows code is still named.
      {0, EINVAL, "Invalid argument (os error 22)"},
      {26, ETXTBSY, "a sharing violation occurred"},
      {27, 0, "no application is associated with the installer"},
      {31, 0, "no application is associated with the installer"},
      {28, 0, "the DDE transaction failed"},
      {29, 0, "the DDE transaction failed"},
      {30, 0, "the DDE transaction failed"},
      {32, 0, "the specified DLL was not found"},
      {1, 0, "ShellExecuteW failed with code 1"},
      {4, 0, "ShellExecuteW failed with code 4"},
      {25, 0, "ShellExecuteW failed with code 25"},
      {-1, 0, "ShellExecuteW failed with code -1"},
      {-2147483648LL, 0, "ShellExecuteW failed with code -2147483648"},
  };
  // Codes outside the mapped set, including negative ones, fall back to the generic text that
  // quotes the code in decimal.
  for (const auto& c : cases) EXPECT_EQ(launch_error_text(c.code, c.system_error), c.text) << c.code;
}

}  // namespace
}  // namespace pelro

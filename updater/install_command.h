// The installer's command line: what kind of file a release is, how the
// launcher's own arguments are escaped for each kind of installer, and which
// program is started with which parameter text. Pure logic (plus the system's
// message for a failed start), shared by both platform builds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/settings.h"

namespace pelro {

enum class InstallerKind {
  Archive,           // a ZIP archive holding the setup program or installer package
  SetupProgram,      // a Windows executable, started directly
  InstallerPackage,  // a Windows installer package, started through msiexec
};

// Decides the kind from the first bytes, testing archive, setup program and
// installer package in this order; nullopt for anything else.
std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes);

// The file extension of a written installer of `kind` (".exe" or ".msi").
std::string_view installer_extension(InstallerKind kind);

// `path` between double quotes, for msiexec's "/i".
std::string quote_installer_path(std::string_view path);

// One argument for the setup program's command line: wrapped in double
// quotes when empty or holding a blank, TAB or "/" (so that it is not read as
// a switch), with the backslashes before a quote (and, when wrapped, at the
// end) doubled so that the system's parser gives the argument back unchanged.
std::string escape_setup_argument(std::string_view argument);

// One argument inside the msiexec property LAUNCHAPPARGS="…": a property value
// writes a double quote as two, so a quoted argument stands between "" and "".
// Ill-formed UTF-8 is replaced by U+FFFD first.
std::string escape_msi_property_argument(std::string_view argument);

// The installer's arguments, each already escaped, in order. `kind` is the
// installer that is started (setup program or installer package);
// `current_args` are the launcher's own arguments with the executable's path
// first (that first element is not passed on).
std::vector<std::string> build_installer_arguments(InstallerKind kind, std::string_view installer_path,
                                                   InstallMode mode, bool relaunch,
                                                   std::span<const std::string> current_args,
                                                   std::span<const std::string> installer_args);

// The arguments joined by single blanks: the parameter text handed to the shell.
std::string join_installer_arguments(std::span<const std::string> arguments);

// The program to start: the setup program itself (its path, unquoted), or
// msiexec: `system_root` + "\System32\msiexec.exe" when known, else the bare
// "msiexec.exe".
std::string installer_program(InstallerKind kind, std::string_view installer_path,
                              const std::optional<std::string>& system_root);

// The display text of a failed start, from the shell's result (32 or less)
// and the system's own error number for it (0 when there is none): for a
// system error the system's message, then " (os error N)" with the running
// system's number.
std::string launch_error_text(std::intptr_t code, int system_error);

}  // namespace pelro

#include "updater/install_command.h"

#include <algorithm>

#include "base/utf8.h"
#include "platform/shell_execute.h"

namespace pelro {

namespace {

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes) {
  // Local file header, empty archive, spanned archive; and the marker some
  // tools put before the first local header of a split archive.
  if (starts_with_bytes(bytes, {'P', 'K', 0x03, 0x04}) || starts_with_bytes(bytes, {'P', 'K', 0x05, 0x06}) ||
      starts_with_bytes(bytes, {'P', 'K', 0x07, 0x08}) ||
      starts_with_bytes(bytes, {'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04}))
    return InstallerKind::Archive;
  if (starts_with_bytes(bytes, {'M', 'Z'})) return InstallerKind::SetupProgram;
  // A compound file, the container of installer packages.
  if (starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::InstallerPackage;
  return std::nullopt;
}

std::string_view installer_extension(InstallerKind kind) {
  return kind == InstallerKind::InstallerPackage ? ".msi" : ".exe";
}

std::string quote_installer_path(std::string_view path) {
  std::string quoted = "\"";
  quoted += path;
  quoted += '"';
  return quoted;
}

std::string escape_setup_argument(std::string_view argument) {
  const bool wrap = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (wrap) out += '"';
  std::size_t backslashes = 0;  // backslashes just copied
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // n backslashes before a quote become 2n+1: n more, and one for the quote.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (wrap) {
    // The closing quote must not be escaped by backslashes at the end.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string escape_msi_property_argument(std::string_view argument) {
  const std::string text = to_valid_utf8(argument);
  if (text.empty()) return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  for (const char c : text) {
    if (c == '"')
      escaped += "\"\"\"\"";
    else
      escaped += c;
  }
  const std::size_t equals = escaped.find('=');
  if (escaped.front() == '-' && equals != std::string::npos)
    return escaped.substr(0, equals + 1) + "\"\"" + escaped.substr(equals + 1) + "\"\"";
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> build_installer_arguments(InstallerKind kind, std::string_view installer_path,
                                                   InstallMode mode, bool relaunch,
                                                   std::span<const std::string> current_args,
                                                   std::span<const std::string> installer_args) {
  const std::span<const std::string> passed_on = current_args.empty() ? current_args : current_args.subspan(1);
  std::vector<std::string> args;
  if (kind == InstallerKind::InstallerPackage) {
    args.push_back("/i");
    args.push_back(quote_installer_path(installer_path));
    switch (mode) {
      case InstallMode::BasicUi: args.push_back("/qb+"); break;
      case InstallMode::Quiet: args.push_back("/quiet"); break;
      case InstallMode::Passive: args.push_back("/passive"); break;
    }
    args.push_back("/promptrestart");
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    if (relaunch) {
      args.push_back("AUTOLAUNCHAPP=True");
      std::string property = "LAUNCHAPPARGS=\"";
      for (std::size_t i = 0; i < passed_on.size(); ++i) {
        if (i) property += ' ';
        property += escape_msi_property_argument(passed_on[i]);
      }
      property += '"';
      args.push_back(std::move(property));
    }
    return args;
  }
  if (mode == InstallMode::Quiet) args.push_back("/S");
  if (mode == InstallMode::Passive) args.push_back("/P");
  args.push_back("/UPDATE");
  if (relaunch) {
    if (mode != InstallMode::BasicUi) args.push_back("/R");
    args.push_back("/ARGS");
    for (const auto& arg : passed_on) args.push_back(escape_setup_argument(arg));
  }
  args.insert(args.end(), installer_args.begin(), installer_args.end());
  return args;
}

std::string join_installer_arguments(std::span<const std::string> arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) text += ' ';
    text += arguments[i];
  }
  return text;
}

std::string installer_program(InstallerKind kind, std::string_view installer_path,
                              const std::optional<std::string>& system_root) {
  if (kind != InstallerKind::InstallerPackage) return std::string(installer_path);
  if (system_root) return *system_root + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

std::string launch_error_text(std::intptr_t code, int system_error) {
  switch (code) {
    // A failure the table has no code for still names the system's own
    // error when there is one (posix: an errno value with no Windows code).
    case 0:
      return system_error != 0 ? platform::system_error_text(system_error)
                               : "the system is out of memory or resources";
    // The running system's message and number: Windows' own code there, the
    // errno value on posix (never the Windows code it was mapped to).
    case 2: case 3: case 5: case 8: case 11:
      return platform::system_error_text(system_error != 0 ? system_error : static_cast<int>(code));
    case 26: return "a sharing violation occurred";
    case 27: case 31: return "no application is associated with the installer";
    case 28: case 29: case 30: return "the DDE transaction failed";
    case 32: return "the specified DLL was not found";
    default: return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace pelro

// The installer's command line. Input: the launcher's own arguments, one per
// line (the first is the executable's path), and the first byte choosing the
// install mode. The setup program's parameter text, split again by the
// Windows rules, must give back exactly the arguments that were passed on:
// otherwise an argument could add a switch of its own to the installer's
// command line. The installer package's property text is built as well.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "updater/install_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<pelro::InstallMode>(data[0] % 3);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> current_args;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    current_args.emplace_back(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }

  const std::string path = "C:\\Users\\Nguyễn Văn A\\AppData\\Local\\Temp\\pelro-update\\PELRO-installer.exe";
  const auto setup = pelro::build_installer_arguments(pelro::InstallerKind::SetupProgram, path, mode, true,
                                                      current_args, {});
  const auto split = pelro::platform::split_windows_command_line(pelro::join_installer_arguments(setup));
  // The switches before the passed-on arguments: "/P" or "/S", "/UPDATE", "/R" (not
  // for the basic interface) and "/ARGS".
  const std::size_t switches = mode == pelro::InstallMode::BasicUi ? 2 : 4;
  std::vector<std::string> expected(setup.begin(), setup.begin() + static_cast<std::ptrdiff_t>(switches));
  if (!current_args.empty()) expected.insert(expected.end(), current_args.begin() + 1, current_args.end());
  if (split != expected) {
    std::fprintf(stderr, "the setup program would see other arguments than were passed on\n");
    std::abort();
  }

  const auto package = pelro::build_installer_arguments(pelro::InstallerKind::InstallerPackage, path, mode, true,
                                                        current_args, {});
  (void)pelro::join_installer_arguments(package);
  (void)pelro::installer_program(pelro::InstallerKind::InstallerPackage, path, "C:\\Windows");
  return 0;
}

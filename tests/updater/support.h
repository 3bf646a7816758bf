// Helpers of the updater tests: temporary folders, files, child processes and
// release signatures made by the real minisign tool with the test keys.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelro::test {

// A fresh folder under the system's temporary folder, removed by the caller
// when it wants to.
std::filesystem::path make_temp_dir(std::string_view name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// Runs a program with these arguments (searched on PATH) and returns its
// exit status; -1 when it could not be started.
int run(const std::vector<std::string>& argv);

// Standard padded base64, written independently of the code under test.
std::string base64(std::string_view bytes);
// Its inverse, for well-formed input.
std::string unbase64(std::string_view text);

// The test key pairs under tests/updater/keys: "release" and "other".
std::filesystem::path key_path(std::string_view name, std::string_view extension);
// The base64 text of a public-key file, as the `pubkey` setting holds it.
std::string pubkey_setting(std::string_view name);

struct SignOptions {
  std::string key = "release";
  bool legacy = false;  // minisign -l: sign the bytes, not their BLAKE2b hash
  std::optional<std::string> trusted_comment = std::nullopt;  // minisign's own when unset
};
// The signature file minisign writes for `file`.
std::string minisign_sign(const std::filesystem::path& file, const SignOptions& options = {});

}  // namespace pelro::test

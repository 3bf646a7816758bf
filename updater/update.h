// The records the update flow hands from step to step: the configured
// updater, the chosen release, and the one error type of the flow.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.h"
#include "base/url.h"
#include "updater/settings.h"

namespace pelro {

// The error of the update flow. `text` is its display text: what follows
// "loi: " in the reply to the page.
struct UpdateError {
  enum class Kind {
    NoEndpoints,
    ReleaseNotFound,
    FallbackPlatformsNotFound,
    PlatformNotFound,
    DownloadStatus,
    SignatureNotText,
    SignatureInvalid,
    SignedVersionMismatch,
    SignedVersionMissing,
    InvalidInstallerFormat,
    InstallerNotInArchive,
    InstallerLaunchFailed,
    // Errors of other components, carrying those components' own messages.
    Http,
    Url,
    Json,
    Semver,
    Base64,
    Archive,
    Io,
  };
  Kind kind;
  std::string text;
};

template <class T>
using UpdateResult = std::expected<T, UpdateError>;

// The updater that one update command builds from the settings and the package.
struct Updater {
  UpdaterSettings settings;
  std::vector<Url> endpoints;
  SemVer current_version;
  std::string app_name;                        // names the installer's folder and file
  std::map<std::string, std::string> headers;  // extra request headers (none)
  std::optional<long> timeout_seconds;         // none: requests may wait for ever
  std::optional<std::string> proxy;            // none: the system's proxy settings apply
  bool no_proxy = false;
  std::optional<std::string> target;           // none: "windows"
  std::string arch = "x86_64";
  std::vector<std::string> current_args;       // the executable's path first
  // Decides whether a release is an update: (current, release) -> true when it
  // is. None: `allowDowngrades` picks "any other version", else strictly newer.
  std::function<bool(const SemVer& current, const SemVer& release)> version_comparator;
  std::function<void()> pre_exit_hook;         // the shell's clean-up before exit
  bool relaunch = true;
};

// The release the check chose, handed on to download, verification and install.
struct PendingUpdate {
  std::string version;          // semantic-version form, no leading "v"
  std::string current_version;  // "0.1.2"
  std::optional<std::string> date;
  std::optional<std::string> notes;
  Url download_url;
  std::string signature;        // base64 text of a minisign signature file
  std::string target;           // "windows"
  nlohmann::json raw_json;
  // Copied from the updater.
  UpdaterSettings settings;
  std::map<std::string, std::string> headers;
  std::optional<long> timeout_seconds;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  std::string app_name;
  std::vector<std::string> current_args;
  std::function<void()> pre_exit_hook;
  bool relaunch = true;
};

// The BLAKE2b-512 hash of a whole release: what a prehashed minisign
// signature signs.
using ReleaseHash = std::array<std::uint8_t, 64>;

// The release as downloaded, handed on to the signature check and then to the
// installer start.
struct DownloadedRelease {
  std::vector<std::uint8_t> bytes;
  // The BLAKE2b-512 hash of `bytes`, taken while they arrived, when the
  // release's signature is of the prehashed form; none for a legacy
  // signature, which signs the bytes themselves.
  std::optional<ReleaseHash> hash;
};

}  // namespace pelro

// The minisign signature check of a downloaded release. The release is held
// in memory and proved to be signed with the compiled-in key before any of it
// is written to disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "updater/update.h"

namespace pelro {

// Checks the release's minisign signature (prehashed or legacy) against the
// configured public key, then the version the signature names.
[[nodiscard]] UpdateResult<void> verify_release_signature(const PendingUpdate& update, std::span<const std::uint8_t> bytes);

// The same for a downloaded release: a prehashed signature is checked over
// the hash the download took, so the bytes are not read again.
[[nodiscard]] UpdateResult<void> verify_release_signature(const PendingUpdate& update, const DownloadedRelease& release);

// The algorithm a signature text names, read only as far as its algorithm
// bytes: prehashed ("ED"), legacy ("Ed"), or neither when the text cannot be
// read that far or names another (the signature check then says what is wrong).
enum class SignatureForm { Prehashed, Legacy, Other };
SignatureForm signature_form(std::string_view signature);

// Decodes standard, padded base64 into UTF-8 text: the base64 decoder's
// error (`Base64`), or `SignatureNotText` when the bytes are not UTF-8.
[[nodiscard]] UpdateResult<std::string> decode_base64_text(std::string_view base64);

// Finds the "version:" field among the TAB-separated fields of a trusted
// comment and compares it with the version the endpoint announced.
[[nodiscard]] UpdateResult<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                                                      bool require_signed_version);

}  // namespace pelro

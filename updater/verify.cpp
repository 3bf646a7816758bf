/*
 * Checks minisign signatures with libsodium. verify_signature decodes the base64 public-key and
 * signature files, splits them into lines, checks the algorithm bytes and that both carry the same
 * key id, verifies the Ed25519 signature over the release bytes or their BLAKE2b-512 hash, then
 * the global signature over that signature plus the trusted comment, and only then compares the
 * version the trusted comment names with the announced one. signature_form reads the same
 * signature text only as far as its algorithm bytes.
 */
#include "updater/verify.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/utf8.h"

namespace pelro {

namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
// Two algorithm bytes, an eight-byte key id and the 32-byte Ed25519 key give 2 + 8 + 32 = 42; the
// signature line has the same head before a 64-byte signature, 2 + 8 + 64 = 74.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74

static_assert(kPublicKeyBytes == 42 && kSignatureBytes == 74 && crypto_sign_BYTES == 64);

UpdateError invalid(const char* text) { return {UpdateError::Kind::SignatureInvalid, text}; }

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr const char* kWrongKey = "The signature was created with a different key than the one provided";
constexpr const char* kVerificationFailed = "The signature verification failed";

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard alphabet, "=" padding required, no other bytes, canonical
// trailing bits. On failure, a message saying what is wrong.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  // One pass refuses any byte outside the alphabet and any symbol after the first "=", naming the
  // byte in hex and its offset: "QQ=A" fails at offset 3.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
    } else if (!is_base64_symbol(c) || padding != 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto b = static_cast<unsigned char>(c);
      return std::unexpected(std::string("invalid base64: unexpected byte 0x") + kHex[b >> 4] + kHex[b & 0xF] +
                             " at offset " + std::to_string(i));
    }
  }
  // Whole groups of four with at most two "=" are required, so unpadded input such as "QQ" is
  // refused here.
  if (text.size() % 4 != 0 || padding > 2) {
    return std::unexpected(std::string("invalid base64: the length or the padding is wrong"));
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // With the alphabet, padding and length already checked, a failure here is reported as bits set
  // in the last symbol past the end of the data.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("invalid base64: the last symbol has bits set after the end of the data"));
  }
  out.resize(length);
  return out;
}

// Lines end at a line feed; a carriage return just before it is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // "a\r\n\nb\n" gives "a", "" and "b": an empty middle line is kept, a final line feed adds no
  // empty line, and text after the last line feed counts only when it is not empty.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  // A decoding error and a wrong length both become nullopt, which the callers report as an
  // encoding error.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

bool same_version(const SemVer& a, const SemVer& b) {
  // Every field takes part, build metadata included, so "1.0.0+a" and "1.0.0+b" do not match
  // although SemVer precedence ranks them equal.
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

}  // namespace

UpdateResult<std::string> decode_base64_text(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(UpdateError{UpdateError::Kind::Base64, bytes.error()});
  std::string text(bytes->begin(), bytes->end());
  // The message quotes the base64 input exactly as given.
  if (!is_valid_utf8(text)) {
    return std::unexpected(UpdateError{
        UpdateError::Kind::SignatureNotText,
        "The signature " + std::string(base64) +
            " could not be decoded, please check if it is a valid base64 string. The signature must be the "
            "contents of the signature file that the packaging tool writes, given as a string."});
  }
  return text;
}

UpdateResult<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                                        bool require_signed_version) {
  std::optional<std::string_view> signed_version;
  std::size_t start = 0;
  // The first TAB-separated field starting with "version:" wins and its remainder is the signed
  // version: for "timestamp:1\tversion:v1.2.0" that is "v1.2.0". A comment with no TAB is one
  // field.
  while (true) {
    const std::size_t tab = trusted_comment.find('\t', start);
    const std::string_view field = trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.size() >= 8 && field.starts_with("version:")) {
      signed_version = field.substr(8);
      break;
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (!signed_version) {
    if (!require_signed_version) return {};
    return std::unexpected(UpdateError{
        UpdateError::Kind::SignedVersionMissing,
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."});
  }

  const auto signed_semver = parse_semver(strip_leading_v(*signed_version));
  const auto announced_semver = parse_semver(strip_leading_v(announced_version));
  // When both sides parse after a leading "v" is stripped, "v1.2.0" matches "1.2.0"; when either
  // does not parse, the raw texts must be equal, with any "v" kept.
  const bool match = signed_semver && announced_semver ? same_version(*signed_semver, *announced_semver)
                                                       : *signed_version == announced_version;
  if (match) return {};
  return std::unexpected(UpdateError{
      UpdateError::Kind::SignedVersionMismatch,
      "The update was signed for version " + std::string(*signed_version) +
          " but the update endpoint announced version " + std::string(announced_version) +
          ". The endpoint response may have been tampered with to force installing a different release."});
}

namespace {

// The check itself; `prehash`, when given, is the BLAKE2b-512 hash of `bytes`.
[[nodiscard]] UpdateResult<void> verify_signature(const PendingUpdate& update, std::span<const std::uint8_t> bytes,
                                                  const std::optional<ReleaseHash>& prehash) {
  // A sodium_init failure is reported as a failed verification.
  if (sodium_init() < 0) return std::unexpected(invalid(kVerificationFailed));

  // The public-key file: an untrusted comment, then algorithm, key id and key.
  auto key_text = decode_base64_text(update.settings.pubkey);
  if (!key_text) return std::unexpected(key_text.error());
  const auto key_lines = split_lines(*key_text);
  if (key_lines.size() < 2) return std::unexpected(invalid(kInvalidEncoding));
  const auto key = decode_exact(key_lines[1], kPublicKeyBytes);
  if (!key) return std::unexpected(invalid(kInvalidEncoding));
  // Both "Ed" and "ED" keys are accepted; the signature's own algorithm bytes choose the check
  // below.
  if ((*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D')) return std::unexpected(invalid(kUnsupportedAlgorithm));

  // The signature file: an untrusted comment, the signature, the trusted
  // comment and the global signature over signature and trusted comment.
  auto sig_text = decode_base64_text(update.signature);
  if (!sig_text) return std::unexpected(sig_text.error());
  const auto sig_lines = split_lines(*sig_text);
  if (sig_lines.size() < 4) return std::unexpected(invalid(kInvalidEncoding));
  const auto sig = decode_exact(sig_lines[1], kSignatureBytes);
  const auto global_sig = decode_exact(sig_lines[3], crypto_sign_BYTES);
  if (!sig || !global_sig || !sig_lines[2].starts_with(kTrustedCommentPrefix)) {
    return std::unexpected(invalid(kInvalidEncoding));
  }
  const std::string_view trusted_comment = sig_lines[2].substr(kTrustedCommentPrefix.size());

  // "ED" signs the 64-byte BLAKE2b hash of the release, "Ed" the bytes themselves; anything else
  // is refused.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(invalid(kUnsupportedAlgorithm));
  // Bytes 2 to 9 of key and signature are the key id; a mismatch is reported before any
  // cryptographic check.
  if (std::memcmp(sig->data() + 2, key->data() + 2, kKeyIdBytes) != 0) return std::unexpected(invalid(kWrongKey));

  const unsigned char* public_key = key->data() + 2 + kKeyIdBytes;
  const unsigned char* signature = sig->data() + 2 + kKeyIdBytes;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  static_assert(crypto_generichash_BYTES_MAX == 64);
  const unsigned char* message = bytes.data();
  std::size_t message_length = bytes.size();
  // A given prehash is used as it is and the bytes are not read; without one the hash is taken
  // here over all the bytes, unkeyed, with the 64-byte output the static_assert above pins.
  if (prehashed) {
    if (prehash) {
      std::copy(prehash->begin(), prehash->end(), hash.begin());
    } else {
      crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    }
    message = hash.data();
    message_length = hash.size();
  }
  if (crypto_sign_verify_detached(signature, message, message_length, public_key) != 0) {
    return std::unexpected(invalid(kVerificationFailed));
  }

  // The global signature covers the 64 signature bytes followed by the trusted comment, so the
  // version read from that comment afterwards has been checked against the key.
  std::vector<unsigned char> global_message(signature, signature + crypto_sign_BYTES);
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  if (crypto_sign_verify_detached(global_sig->data(), global_message.data(), global_message.size(), public_key) != 0) {
    return std::unexpected(invalid(kVerificationFailed));
  }

  return check_signed_version(trusted_comment, update.version, update.settings.require_signed_version);
}

}  // namespace

SignatureForm signature_form(std::string_view signature) {
  const auto text = decode_base64_text(signature);
  if (!text) return SignatureForm::Other;
  const auto lines = split_lines(*text);
  if (lines.size() < 2) return SignatureForm::Other;
  const auto sig = decode_exact(lines[1], kSignatureBytes);
  if (!sig || (*sig)[0] != 'E') return SignatureForm::Other;
  if ((*sig)[1] == 'D') return SignatureForm::Prehashed;
  if ((*sig)[1] == 'd') return SignatureForm::Legacy;
  return SignatureForm::Other;
}

UpdateResult<void> verify_release_signature(const PendingUpdate& update, std::span<const std::uint8_t> bytes) {
  // With no hash passed, a prehashed signature hashes the bytes itself.
  return verify_signature(update, bytes, std::nullopt);
}

UpdateResult<void> verify_release_signature(const PendingUpdate& update, const DownloadedRelease& release) {
  // release.hash may be none; a prehashed signature then hashes the bytes as the span overload
  // does.
  return verify_signature(update, release.bytes, release.hash);
}

}  // namespace pelro

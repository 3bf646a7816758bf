// The minisign public-key and signature readers, as the signature check meets
// them: base64 text of a key file and of a signature file, and the release.
// Input: key file, NUL, signature file, NUL, release bytes. The files are
// given as their text and encoded here, so that mutations reach the lines
// inside them; an input starting with "B64:" gives the two base64 texts as they
// are, so that the base64 reader is fuzzed too. The trusted comment's version
// field is read as well, whether or not the signatures hold.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "updater/verify.h"

namespace {

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string_view next_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const bool raw = rest.starts_with("B64:");
  if (raw) rest.remove_prefix(4);
  const std::string_view key = next_part(rest);
  const std::string_view signature = next_part(rest);
  const std::string_view release = rest;

  pelro::PendingUpdate update;
  update.version = "1.2.3";
  update.settings.pubkey = raw ? std::string(key) : to_base64(key);
  update.signature = raw ? std::string(signature) : to_base64(signature);
  update.settings.require_signed_version = !release.empty() && (release.front() & 1) != 0;
  const auto verified = pelro::verify_release_signature(
      update, std::span(reinterpret_cast<const std::uint8_t*>(release.data()), release.size()));
  if (verified && signature.find("trusted comment: ") == std::string_view::npos && !raw) {
    std::fprintf(stderr, "a signature without a trusted comment passed\n");
    std::abort();
  }

  // The version check on its own, with the third line as the trusted comment.
  if (const auto text = pelro::decode_base64_text(update.signature)) {
    std::string_view lines = *text;
    for (int i = 0; i < 2 && !lines.empty(); ++i) {
      const std::size_t lf = lines.find('\n');
      lines = lf == std::string_view::npos ? std::string_view{} : lines.substr(lf + 1);
    }
    const std::string_view comment = lines.substr(0, lines.find('\n'));
    (void)pelro::check_signed_version(comment, update.version, update.settings.require_signed_version);
  }
  return 0;
}

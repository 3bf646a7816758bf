#include "updater/download.h"

#include <sodium.h>

#include "updater/http.h"
#include "updater/verify.h"

namespace pelro {

namespace {

// The BLAKE2b-512 hash of the body, fed chunk by chunk as it arrives, while
// each chunk is still fresh in the cache.
class BodyHasher {
 public:
  BodyHasher() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }
  void add(std::span<const std::uint8_t> chunk) { crypto_generichash_update(&state_, chunk.data(), chunk.size()); }
  ReleaseHash finish() {
    ReleaseHash hash{};
    crypto_generichash_final(&state_, hash.data(), hash.size());
    return hash;
  }

 private:
  static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<ReleaseHash>);
  crypto_generichash_state state_{};
};

}  // namespace

UpdateResult<DownloadedRelease> download_release(const PendingUpdate& update, const DownloadChunkCallback& on_chunk,
                                                 const DownloadFinishedCallback& on_finished) {
  HttpHeaders headers(update.headers.begin(), update.headers.end());
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  auto client = HttpClient::create(update_client_options(update));
  if (!client) return std::unexpected(UpdateError{UpdateError::Kind::Http, client.error()});

  // A prehashed signature signs the release's hash: taking it now spares the
  // signature check a second pass over the whole release.
  std::optional<BodyHasher> hasher;
  if (signature_form(update.signature) == SignatureForm::Prehashed && sodium_init() >= 0) hasher.emplace();

  // The declared length only feeds the progress callback (and the client's
  // reservation); it is neither a limit nor compared with what arrives.
  std::optional<std::uint64_t> total;
  HttpResponseHandler handler;
  handler.on_head = [&total](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) return false;
    total = head.content_length();
    return true;
  };
  handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    if (hasher) hasher->add(chunk);
    if (on_chunk) on_chunk(chunk.size(), total);
  };
  auto response = client->get(update.download_url, headers, handler);
  if (!response) return std::unexpected(UpdateError{UpdateError::Kind::Http, response.error().message});
  const long status = response->head.status;
  if (status < 200 || status > 299) {
    const auto reason = canonical_reason(status);
    return std::unexpected(UpdateError{UpdateError::Kind::DownloadStatus,
                                       "`Download request failed with status: " + std::to_string(status) + " " +
                                           std::string(reason ? *reason : "<unknown status code>") + "`"});
  }
  if (on_finished) on_finished();
  DownloadedRelease release{std::move(response->body), std::nullopt};
  if (hasher) release.hash = hasher->finish();
  return release;
}

}  // namespace pelro

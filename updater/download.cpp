#include "updater/download.h"

#include <algorithm>
#include <new>

#include "updater/http.h"
#include "updater/release_receiver.h"
#include "updater/verify.h"

namespace pelro {

UpdateResult<DownloadedRelease> download_release(const PendingUpdate& update, const DownloadChunkCallback& on_chunk,
                                                 const DownloadFinishedCallback& on_finished) {
  HttpHeaders headers(update.headers.begin(), update.headers.end());
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  auto client = HttpClient::create(update_client_options(update));
  if (!client) return std::unexpected(UpdateError{UpdateError::Kind::Http, client.error()});

  // A prehashed signature signs the release's hash: taking it on a thread of
  // its own as the bytes arrive spares the signature check a second pass over
  // the whole release, and the receiving thread the hashing.
  ReleaseReceiver receiver({.hash = signature_form(update.signature) == SignatureForm::Prehashed});

  // The declared length feeds the progress callback and says how much memory
  // to set aside (within bounds); it is neither a limit nor compared with
  // what arrives.
  std::optional<std::uint64_t> total;
  bool out_of_memory = false;
  HttpResponseHandler handler;
  handler.on_head = [&](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) return false;
    total = head.content_length();
    if (total) receiver.expect(static_cast<std::size_t>(std::min(*total, kMaxBodyReservation)));
    return true;
  };
  handler.on_body = [&](std::span<const std::uint8_t> chunk) {
    try {
      receiver.add(chunk);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      return false;
    }
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  auto response = client->get(update.download_url, headers, handler);
  if (!response) {
    std::string message = out_of_memory ? "error reading response body: not enough memory to hold the release"
                                        : std::move(response.error().message);
    return std::unexpected(UpdateError{UpdateError::Kind::Http, std::move(message)});
  }
  const long status = response->head.status;
  if (status < 200 || status > 299) {
    const auto reason = canonical_reason(status);
    return std::unexpected(UpdateError{UpdateError::Kind::DownloadStatus,
                                       "`Download request failed with status: " + std::to_string(status) + " " +
                                           std::string(reason ? *reason : "<unknown status code>") + "`"});
  }
  DownloadedRelease release = receiver.finish();
  if (on_finished) on_finished();
  return release;
}

}  // namespace pelro

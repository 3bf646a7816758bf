#include "updater/download.h"

#include "updater/http.h"

namespace pelro {

namespace {

std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

UpdateResult<std::vector<std::uint8_t>> download_release(const PendingUpdate& update,
                                                         const DownloadChunkCallback& on_chunk,
                                                         const DownloadFinishedCallback& on_finished) {
  HttpHeaders headers(update.headers.begin(), update.headers.end());
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  auto client = HttpClient::create(update_client_options(update));
  if (!client) return std::unexpected(UpdateError{UpdateError::Kind::Http, client.error()});

  // The declared length only feeds the progress callback; it is neither a
  // limit nor compared with what arrives.
  std::optional<std::uint64_t> total;
  HttpResponseHandler handler;
  handler.on_head = [&total](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) return false;
    total = parse_content_length(head.header("Content-Length"));
    return true;
  };
  handler.on_chunk = [&](std::size_t length) {
    if (on_chunk) on_chunk(length, total);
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
  return std::move(response->body);
}

}  // namespace pelro

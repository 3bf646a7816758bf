// The updater's HTTP client: a thin layer over libcurl with the rules every
// update request follows. A new client is made for each request.
//
// - User-Agent "pelro-updater/<version>".
// - TLS: certificate chain and host name are checked against the system's
//   certificate store as OpenSSL locates it, so SSL_CERT_FILE and
//   SSL_CERT_DIR take effect; the two `accept_invalid_*` switches turn the
//   checks off.
// - No time limit unless one is configured.
// - Proxy: none with `no_proxy`, the given one with `proxy`, otherwise the
//   usual proxy environment variables as libcurl reads them.
// - Only http and https are spoken; redirects are followed, at most 10 in a row
//   (only to https addresses with `https_redirects_only`).
// - User name and password in the address become HTTP Basic authorization
//   and are taken out of the address that is requested.
//
// Error messages are this client's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"

namespace pelro {

inline constexpr long kMaxRedirects = 10;

// The User-Agent every updater request carries.
std::string updater_user_agent();

// The standard reason phrase of a status code, if the code has one. Error
// texts name the standard phrase, not the one a server sent (HTTP/2 sends
// none), and libcurl has no table of them.
std::optional<std::string_view> canonical_reason(long status);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether `headers` hold a header of this name (names compare without case).
bool has_header(const HttpHeaders& headers, std::string_view name);

struct HttpClientOptions {
  std::string user_agent = updater_user_agent();
  std::optional<long> timeout_seconds;  // whole request; none: no limit
  std::optional<std::string> proxy;     // used for every request when set
  bool no_proxy = false;                // no proxy at all, not even from the environment
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  bool https_redirects_only = false;   // refuse a redirect to plain http
  // The most body bytes a response may have; a longer one (or one that
  // declares a longer length) fails with Phase::TooLarge as soon as that is
  // known, having held no more than this much. None: no limit.
  std::optional<std::uint64_t> max_body_bytes;
};

// The client options of an update request, from what the updater (or the
// release it chose) carries: time limit, proxy and the TLS switches.
template <class UpdateRecord>
HttpClientOptions update_client_options(const UpdateRecord& record) {
  HttpClientOptions options;
  options.timeout_seconds = record.timeout_seconds;
  options.proxy = record.proxy;
  options.no_proxy = record.no_proxy;
  options.accept_invalid_certs = record.settings.dangerous_accept_invalid_certs;
  options.accept_invalid_hostnames = record.settings.dangerous_accept_invalid_hostnames;
  return options;
}

// The head of the final response (after redirects).
struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;  // the server's headers as libcurl hands them over
  // The first header of this name (names compare without case).
  std::optional<std::string> header(std::string_view name) const;
  // The declared Content-Length when the header is there and is a decimal
  // number that fits 64 bits. Only a hint: what arrives may differ.
  std::optional<std::uint64_t> content_length() const;
};

// The most the client sets aside for a body ahead of its arrival, whatever
// length the server declares; a longer body still grows the buffer as needed.
inline constexpr std::uint64_t kMaxBodyReservation = std::uint64_t{1} << 30;

struct HttpResponse {
  HttpResponseHead head;
  std::vector<std::uint8_t> body;
  bool body_read = false;  // false when the caller dropped the response at its head
};

struct HttpError {
  enum class Phase {
    Request,  // no response head: name lookup, connection, TLS, redirects
    Body,     // the head arrived, reading the body failed
    TooLarge, // the body went past the client's `max_body_bytes`
  };
  Phase phase;
  std::string message;
};

// What the caller does with a response as it arrives.
struct HttpResponseHandler {
  // Called once, when the final response head is known. Returning false
  // drops the response: its body is not read and `get` succeeds with an
  // empty body.
  std::function<bool(const HttpResponseHead&)> on_head;
  // When set, takes each piece of the body as it arrives, and the client
  // keeps none of it (`HttpResponse::body` stays empty) and sets nothing aside
  // for it. Returning false ends the transfer as a body failure.
  std::function<bool(std::span<const std::uint8_t>)> on_body;
};

class HttpClient {
 public:
  // Fails when libcurl refuses one of the client's options, with its message.
  [[nodiscard]] static std::expected<HttpClient, std::string> create(HttpClientOptions options);

  // Sends a GET and reads the response into one growing buffer, which is
  // set aside at once for the declared Content-Length (up to
  // kMaxBodyReservation and the body limit) so that a large body is not
  // copied as it grows.
  [[nodiscard]] std::expected<HttpResponse, HttpError> get(const Url& url, const HttpHeaders& headers,
                                                           const HttpResponseHandler& handler = {}) const;

 private:
  HttpClient(std::shared_ptr<void> prepared, std::optional<std::uint64_t> max_body_bytes)
      : prepared_(std::move(prepared)), max_body_bytes_(max_body_bytes) {}
  std::shared_ptr<void> prepared_;  // the libcurl handle with the shared options; each request copies it
  std::optional<std::uint64_t> max_body_bytes_;
};

}  // namespace pelro

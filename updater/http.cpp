#include "updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "base/version.h"
#include "platform/environment.h"
#include "platform/memory.h"

namespace pelro {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// libcurl's global state is set up once per process; since 7.84 this is
// thread-safe, the once-flag keeps it so on older builds too.
bool init_curl() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One transfer in progress: the head of the final response, read from
// libcurl when the body starts (or the transfer ends), and the body.
struct Transfer {
  CURL* handle;
  const HttpResponseHandler* handler;
  HttpResponse response;
  bool head_delivered = false;
  bool dropped = false;
  std::optional<std::uint64_t> max_body;  // the client's body limit
  bool too_large = false;                 // the body went past it
  std::uint64_t handed_on = 0;            // body bytes given to the handler's `on_body`

  // Reads the head of the last response libcurl received (after redirects
  // and interim 1xx answers) and tells it to the caller; false when it was
  // dropped. A body that the client keeps gets its declared length set aside,
  // within bounds, on large pages where the system has them (fresh memory is
  // filled with far fewer page faults); if even that much memory is not to
  // be had, the buffer just grows as the body arrives.
  bool deliver_head() {
    head_delivered = true;
    read_head();
    if (handler->on_head && !handler->on_head(response.head)) dropped = true;
    if (!dropped) {
      if (const auto length = response.head.content_length()) {
        if (max_body && *length > *max_body) {
          too_large = true;  // declared past the limit: not a byte of it is read
          return false;
        }
        if (handler->on_body) return true;  // the handler keeps the body
        try {
          response.body.reserve(
              static_cast<std::size_t>(std::min({*length, kMaxBodyReservation, max_body.value_or(UINT64_MAX)})));
          platform::prefer_large_pages(response.body.data(), response.body.capacity());
        } catch (const std::bad_alloc&) {
        }
      }
    }
    return !dropped;
  }

  void read_head() {
    HttpResponseHead& head = response.head;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status) != CURLE_OK) head.status = 0;
    // The server's own headers of the last request, in the order received.
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(handle, CURLH_HEADER, -1, h)) != nullptr;) {
      head.headers.emplace_back(h->name, h->value);
    }
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->head_delivered && !t->deliver_head()) return 0;  // aborts the transfer
  if (t->dropped) return 0;
  auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  auto& body = t->response.body;
  const std::uint64_t so_far = t->handler->on_body ? t->handed_on : body.size();
  if (t->max_body && n > *t->max_body - so_far) {
    t->too_large = true;
    return 0;  // aborts the transfer before the body grows past the limit
  }
  if (t->handler->on_body) {
    t->handed_on += n;
    return t->handler->on_body(std::span<const std::uint8_t>(bytes, n)) ? n : 0;
  }
  body.insert(body.end(), bytes, bytes + n);
  return n;
}

// Sets libcurl options one after the other and keeps the first failure, so a
// client is never left running without one of them (say, the protocol limit).
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  // Every value is a long, a pointer or a function pointer, as libcurl reads it.
  template <class Value>
  OptionSetter& set(CURLoption option, Value value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode code() const { return code_; }

 private:
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

// The CA file and folder OpenSSL would use, when the environment names them;
// otherwise libcurl's own defaults (the system store) stay in force.
void apply_trust_store(OptionSetter& options) {
  // libcurl keeps its own copy of each text option.
  if (const auto file = platform::environment_variable("SSL_CERT_FILE"); file && !file->empty()) {
    options.set(CURLOPT_CAINFO, file->c_str());
  }
  if (const auto dir = platform::environment_variable("SSL_CERT_DIR"); dir && !dir->empty()) {
    options.set(CURLOPT_CAPATH, dir->c_str());
  }
}

std::string building_error(CURLcode code) {
  return std::string("error building the HTTP client: ") + curl_easy_strerror(code);
}

}  // namespace

std::string updater_user_agent() { return "pelro-updater/" + std::string(kVersionText); }

std::optional<std::string_view> canonical_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return true;
  }
  return false;
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponseHead::content_length() const {
  const auto text = header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  if (!init_curl()) return std::unexpected(std::string("error building the HTTP client: libcurl could not be initialised"));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) {
    return std::unexpected(std::string("error building the HTTP client: libcurl was built without TLS"));
  }
  if (has_line_break_or_nul(options.user_agent)) {
    return std::unexpected(std::string("error building the HTTP client: invalid User-Agent value"));
  }
  if (options.proxy && has_line_break_or_nul(*options.proxy)) {
    return std::unexpected(std::string("error building the HTTP client: invalid proxy address"));
  }
  if (options.timeout_seconds && *options.timeout_seconds <= 0) {
    return std::unexpected(std::string("error building the HTTP client: the time limit must be positive"));
  }
  // The options every request of this client shares, on a handle that each
  // request copies.
  std::shared_ptr<CURL> prepared(curl_easy_init(), curl_easy_cleanup);
  if (!prepared) return std::unexpected(std::string("error building the HTTP client: libcurl could not make a handle"));
  OptionSetter set(prepared.get());
  set.set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, options.https_redirects_only ? "https" : "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, kMaxRedirects)
      .set(CURLOPT_USERAGENT, options.user_agent.c_str())
      .set(CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L)
      .set(CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
  apply_trust_store(set);
  if (options.no_proxy) {
    set.set(CURLOPT_PROXY, "");  // also ignores the environment
  } else if (options.proxy) {
    set.set(CURLOPT_PROXY, options.proxy->c_str());
  }
  set.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.timeout_seconds) set.set(CURLOPT_TIMEOUT, *options.timeout_seconds);
  if (set.code() != CURLE_OK) return std::unexpected(building_error(set.code()));
  return HttpClient(std::move(prepared), options.max_body_bytes);
}

std::expected<HttpResponse, HttpError> HttpClient::get(const Url& url, const HttpHeaders& headers,
                                                       const HttpResponseHandler& handler) const {
  // The address's credentials go to libcurl apart from it (Basic
  // authorization, which libcurl sends to that host and port only).
  Url target = url;
  target.username.clear();
  target.password.clear();
  const std::string href = target.href();
  auto request_error = [&](std::string detail) {
    return std::unexpected(HttpError{HttpError::Phase::Request,
                                     "error sending request for url (" + href + "): " + std::move(detail)});
  };

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (name.empty() || has_line_break_or_nul(name) || name.find(':') != std::string::npos ||
        has_line_break_or_nul(value)) {
      return request_error("invalid header `" + name + "`");
    }
    // libcurl sends "Name;" as a header with an empty value.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) return request_error("out of memory");
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_duphandle(prepared_.get()));
  if (!easy) return request_error("libcurl could not make a transfer handle");
  CURL* h = easy.get();

  Transfer transfer{h, &handler, {}, false, false, max_body_bytes_, false};
  char error_buffer[CURL_ERROR_SIZE] = {};
  OptionSetter set(h);
  set.set(CURLOPT_ERRORBUFFER, error_buffer)
      .set(CURLOPT_URL, href.c_str())
      .set(CURLOPT_HTTPHEADER, list.get())
      .set(CURLOPT_WRITEFUNCTION, on_body)
      .set(CURLOPT_WRITEDATA, &transfer);
  // A caller's own Authorization header wins over the address's credentials.
  if (url.has_credentials() && !has_header(headers, "Authorization")) {
    const std::string user = url_detail::percent_decode(url.username);
    const std::string password = url_detail::percent_decode(url.password);
    set.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC))
        .set(CURLOPT_USERNAME, user.c_str())
        .set(CURLOPT_PASSWORD, password.c_str());
  }
  if (set.code() != CURLE_OK) return request_error(building_error(set.code()));

  const CURLcode rc = curl_easy_perform(h);
  if (transfer.too_large) {
    return std::unexpected(HttpError{HttpError::Phase::TooLarge,
                                     "error reading response body: the body of " + href + " is larger than " +
                                         std::to_string(*max_body_bytes_) + " bytes, the most this request takes"});
  }
  if (rc == CURLE_WRITE_ERROR && transfer.dropped) return std::move(transfer.response);
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);
    if (transfer.head_delivered) {
      return std::unexpected(HttpError{HttpError::Phase::Body, "error reading response body: " + detail});
    }
    return request_error(std::move(detail));
  }
  // A response without a body reaches its end before any body callback.
  if (!transfer.head_delivered) transfer.deliver_head();
  transfer.response.body_read = !transfer.dropped;
  if (transfer.dropped) transfer.response.body.clear();
  return std::move(transfer.response);
}

}  // namespace pelro

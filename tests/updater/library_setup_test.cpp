// A libcurl option or a libarchive setup call that fails makes building the
// HTTP client, a request or the ZIP reader fail with that library's message;
// nothing runs with a weaker set-up. The libraries' calls are wrapped at link
// time (-Wl,--wrap) so a test can make one of them fail.
#include <archive.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "updater/http.h"
#include "updater/install.h"

namespace {

// The option made to fail (none while 0) and the calls made to fail.
CURLoption failing_option = static_cast<CURLoption>(0);
bool fail_zip_support = false;
bool fail_disk_options = false;

}  // namespace

extern "C" {

CURLcode __real_curl_easy_setopt(CURL* handle, CURLoption option, ...);
int __real_archive_read_support_format_zip(struct archive* a);
int __real_archive_write_disk_set_options(struct archive* a, int flags);

CURLcode __wrap_curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option == failing_option) {
    code = CURLE_UNKNOWN_OPTION;
  } else if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = __real_curl_easy_setopt(handle, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    code = __real_curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = __real_curl_easy_setopt(handle, option, va_arg(args, void*));  // data and function pointers
  }
  va_end(args);
  return code;
}

int __wrap_archive_read_support_format_zip(struct archive* a) {
  if (!fail_zip_support) return __real_archive_read_support_format_zip(a);
  archive_set_error(a, EINVAL, "ZIP support refused by the test");
  return ARCHIVE_FATAL;
}

int __wrap_archive_write_disk_set_options(struct archive* a, int flags) {
  if (!fail_disk_options) return __real_archive_write_disk_set_options(a, flags);
  archive_set_error(a, EINVAL, "extraction options refused by the test");
  return ARCHIVE_FATAL;
}

}  // extern "C"

namespace pelro {
namespace {

namespace fs = std::filesystem;

const std::string kUnknownOption = curl_easy_strerror(CURLE_UNKNOWN_OPTION);

TEST(LibrarySetup, RefusedClientOptionFailsTheClient) {
  // The protocol limits, the TLS checks and the redirect limit among them.
  for (CURLoption option : {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_SSL_VERIFYPEER,
                            CURLOPT_SSL_VERIFYHOST, CURLOPT_MAXREDIRS, CURLOPT_USERAGENT}) {
    failing_option = option;
    auto client = HttpClient::create({});
    failing_option = static_cast<CURLoption>(0);
    ASSERT_FALSE(client) << "option " << option;
    EXPECT_EQ(client.error(), "error building the HTTP client: " + kUnknownOption);
  }
  failing_option = CURLOPT_TIMEOUT;
  HttpClientOptions limited;
  limited.timeout_seconds = 5;
  EXPECT_FALSE(HttpClient::create(limited));
  EXPECT_TRUE(HttpClient::create({}));  // the option is not set without a limit
  failing_option = static_cast<CURLoption>(0);
}

TEST(LibrarySetup, RefusedRequestOptionFailsTheRequestBeforeItIsSent) {
  auto client = HttpClient::create({});
  ASSERT_TRUE(client) << client.error();
  // Port 9 of the loopback address: nothing is sent, whatever listens there.
  // The credentials are the request's own options too.
  auto url = parse_url("http://user:secret@127.0.0.1:9/tai/latest.json");
  ASSERT_TRUE(url);
  for (CURLoption option : {CURLOPT_URL, CURLOPT_WRITEFUNCTION, CURLOPT_USERNAME, CURLOPT_PASSWORD}) {
    failing_option = option;
    auto response = client->get(*url, {});
    failing_option = static_cast<CURLoption>(0);
    ASSERT_FALSE(response) << "option " << option;
    EXPECT_EQ(response.error().phase, HttpError::Phase::Request);
    EXPECT_EQ(response.error().message, "error sending request for url (http://127.0.0.1:9/tai/latest.json): "
                                        "error building the HTTP client: " + kUnknownOption);
  }
}

TEST(LibrarySetup, RefusedReaderSetupFailsTheExtraction) {
  std::ifstream in(fs::path(PELRO_ZIP_DIR) / "setup.zip", std::ios::binary);
  const std::vector<std::uint8_t> zip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(zip.empty());
  const fs::path folder = fs::temp_directory_path() / ("pelro-library-setup-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const struct {
    bool* fail;
    const char* message;
  } cases[] = {
      {&fail_zip_support, "ZIP support refused by the test"},
      {&fail_disk_options, "extraction options refused by the test"},
  };
  for (const auto& c : cases) {
    *c.fail = true;
    auto extracted = extract_zip_archive(zip, folder);
    *c.fail = false;
    ASSERT_FALSE(extracted) << c.message;
    EXPECT_EQ(extracted.error().kind, UpdateError::Kind::Archive);
    EXPECT_EQ(extracted.error().text, c.message);
    EXPECT_TRUE(fs::is_empty(folder)) << c.message;
  }
  EXPECT_TRUE(extract_zip_archive(zip, folder));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pelro

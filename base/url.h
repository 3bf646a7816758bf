// WHATWG URL parsing: the record every address in the launcher goes through.
//
// The navigation allow-list, the close rule and the updater's addresses all
// compare the scheme and host of this record byte for byte, so the parser has
// to produce exactly what a browser would: lower-cased scheme, lower-cased
// ASCII (IDNA) host for special schemes, a trailing dot kept, IPv4/IPv6 hosts
// in their canonical form. A host the parser got wrong would be a bypass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelro {

// The URL record. Components hold their serialised (percent-encoded) text.
struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  // Serialised host: "example.com", "[::1]", "1.2.3.4", an opaque host, or ""
  // for the empty host. nullopt means the URL has no host at all.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // nullopt also when the port is the scheme's default
  // The path in its serialised form. With opaque_path false it is a list of
  // segments, each written as "/" + segment ("" is the empty list, "/" a list
  // holding one empty segment). With opaque_path true it is a single string.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool operator==(const Url&) const = default;

  bool is_special() const;  // http, https, ws, wss, ftp or file
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The path as a list of segments (empty for an opaque path). Views into `path`.
  std::vector<std::string_view> path_segments() const;

  // The URL serialiser's output, as URL.href.
  std::string href() const;

  // The URL API getters, with the same names' meaning.
  std::string protocol() const;   // "https:"
  std::string host_port() const;  // URL.host: host, and ":" + port when there is one
  std::string hostname() const;   // URL.hostname: the host, or "" without one
  std::string port_text() const;  // URL.port: "" when there is no port
  std::string pathname() const;   // URL.pathname
  std::string search() const;     // URL.search: "" or "?" + query
  std::string hash() const;       // URL.hash: "" or "#" + fragment
};

// The basic URL parser: `input` (UTF-8; ill-formed sequences count as U+FFFD)
// against an optional `base`. nullopt on failure. Keeps no global mutable state.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The scheme's default port, if it is special and has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Host parsing pieces, exposed for tests. Each follows the algorithm of the same
// name in the URL Standard.
namespace url_detail {

// The IPv4 number parser: a part in decimal, octal ("0" prefix) or hex ("0x").
// nullopt on failure; values above 2^32 are clamped to 2^32 + 1 (still "too large").
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part);
// "Ends in a number": decides whether a domain must be parsed as IPv4.
bool ends_in_a_number(std::string_view domain);
// The IPv4 parser: nullopt on failure.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
// The IPv6 parser, on the text between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
// The IPv6 serialiser, without brackets: longest run of zeros compressed.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);
// Percent-decoding of a byte string (invalid escapes are kept as they are).
std::string percent_decode(std::string_view input);
// The host parser: the serialised host, or nullopt on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
// Domain to ASCII with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url_detail

}  // namespace pelro

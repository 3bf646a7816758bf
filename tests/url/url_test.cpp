// Unit tests of the URL parser. Broad agreement with a browser-grade parser is
// the differential test's job; these pin the helpers that carry the risk and
// the answers the allow-list depends on, without needing Node.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace pelro {
namespace {

using url_detail::ends_in_a_number;
using url_detail::parse_host;
using url_detail::parse_ipv4;
using url_detail::parse_ipv4_number;
using url_detail::parse_ipv6;
using url_detail::percent_decode;
using url_detail::serialize_ipv4;
using url_detail::serialize_ipv6;

// ---- IPv4 ---------------------------------------------------------------------

TEST(UrlIpv4, NumberParserReadsDecimalOctalAndHex) {
  struct Case {
    std::string_view part;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},          {"00", 0},           {"0x", 0},        {"0X", 0},      {"0x1f", 31},
      {"0XFF", 255},     {"017", 15},         {"255", 255},     {"4294967295", 4294967295u},
      {"0x0000000000000000000001", 1},        {"09", std::nullopt},             {"08", std::nullopt},
      {"1a", std::nullopt}, {"0x1g", std::nullopt}, {"", std::nullopt},         {"-1", std::nullopt},
      {"1 ", std::nullopt}, {"0x-1", std::nullopt}, {"+1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv4_number(c.part), c.value) << c.part;
}

TEST(UrlIpv4, HugeNumbersStayTooLargeInsteadOfWrapping) {
  // 2^64 + 1 would wrap to 1 in 64-bit arithmetic and become a valid address.
  for (std::string_view part : {"18446744073709551617", "0x10000000000000001", "99999999999999999999999999"}) {
    const auto value = parse_ipv4_number(part);
    ASSERT_TRUE(value) << part;
    EXPECT_GT(*value, 0xFFFFFFFFu) << part;
    EXPECT_FALSE(parse_ipv4(part)) << part;
  }
}

TEST(UrlIpv4, ParserSpreadsTheLastPartOverTheRemainingBytes) {
  struct Case {
    std::string_view input;
    std::optional<std::uint32_t> address;
  };
  const Case cases[] = {
      {"1.2.3.4", 0x01020304},      {"127.1", 0x7F000001},         {"127.0.1", 0x7F000001},
      {"2130706433", 0x7F000001},   {"0x7f.0.0.0x1", 0x7F000001},  {"0177.0.0.1", 0x7F000001},
      {"1.16777215", 0x01FFFFFF},   {"1.2.65535", 0x0102FFFF},     {"4294967295", 0xFFFFFFFF},
      {"1.2.3.4.", 0x01020304},     {"0x", 0},
      // Too many parts, too large parts, empty parts.
      {"1.2.3.4.5", std::nullopt},  {"1.2.3.4..", std::nullopt},  {"256.0.0.1", std::nullopt},
      {"1.256.0.1", std::nullopt},  {"1.2.3.256", std::nullopt},  {"1.16777216", std::nullopt},
      {"1.2.65536", std::nullopt},  {"4294967296", std::nullopt}, {"1..2", std::nullopt},
      {".1", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv4(c.input), c.address) << c.input;
  EXPECT_EQ(serialize_ipv4(0x7F000001), "127.0.0.1");
  EXPECT_EQ(serialize_ipv4(0), "0.0.0.0");
  EXPECT_EQ(serialize_ipv4(0xFFFFFFFF), "255.255.255.255");
}

TEST(UrlIpv4, EndsInANumberDecidesWhichHostsAreAddresses) {
  for (std::string_view yes : {"1", "a.1", "a.1.", "a.09", "a.0x", "a.0X1f", "0x"})
    EXPECT_TRUE(ends_in_a_number(yes)) << yes;
  for (std::string_view no : {"a", "1.a", "a.0x1g", "a.1a", ".", "", "a..", "1.2.3.a"})
    EXPECT_FALSE(ends_in_a_number(no)) << no;
}

// ---- IPv6 ---------------------------------------------------------------------

TEST(UrlIpv6, ParsesAndSerialisesWithTheFirstLongestZeroRunCompressed) {
  struct Case {
    std::string_view input;
    std::string_view serialised;
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"ABCD::EF", "abcd::ef"},
      {"0001:02:003:0004::", "1:2:3:4::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},    // the longer run wins
      {"1:0:0:0:2:0:0:0", "1::2:0:0:0"},    // the first of equal runs wins
      {"1:0:2:0:3:0:4:0", "1:0:2:0:3:0:4:0"},  // single zeros are never compressed
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"::127.0.0.1", "::7f00:1"},
      {"1:2:3:4:5:6:255.255.255.255", "1:2:3:4:5:6:ffff:ffff"},
  };
  for (const auto& c : cases) {
    const auto address = parse_ipv6(c.input);
    ASSERT_TRUE(address) << c.input;
    EXPECT_EQ(serialize_ipv6(*address), c.serialised) << c.input;
  }
}

TEST(UrlIpv6, RefusesMalformedAddresses) {
  for (std::string_view input :
       {"", ":", ":1", "1:", "1:::", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "12345::", "::g", "::1%",
        "::1.2.3", "::1.2.3.4.5", "::01.2.3.4", "::256.2.3.4", "::1.2.3.", "::.1.2.3", "1:2:3:4:5:6:7:1.2.3.4",
        "::1.2.3.4:1", " ::1"})
    EXPECT_FALSE(parse_ipv6(input)) << input;
}

// ---- Host parsing -------------------------------------------------------------

TEST(UrlHost, PercentDecodingKeepsInvalidEscapes) {
  EXPECT_EQ(percent_decode("%41%62"), "Ab");
  EXPECT_EQ(percent_decode("%2e%2E"), "..");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
  EXPECT_EQ(percent_decode("%%41"), "%A");
  EXPECT_EQ(percent_decode("%C3%9F"), "\xC3\x9F");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(UrlHost, SpecialHostsAreDecodedMappedAndChecked) {
  struct Case {
    std::string_view input;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"PELRO.VN", "pelro.vn"},
      {"pelro.vn.", "pelro.vn."},                 // a trailing dot stays
      {"pelro%2Evn", "pelro.vn"},                 // decoded before anything else
      {"%70%45lro.vn", "pelro.vn"},
      {"pelro\xEF\xBC\x8Evn", "pelro.vn"},        // fullwidth full stop
      {"pelro\xE3\x80\x82vn", "pelro.vn"},        // ideographic full stop
      {"B\xC3\x9C" "CHER.de", "xn--bcher-kva.de"},
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},        // nontransitional: ß is kept
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1", "127.0.0.1"},  // fullwidth digits become an address
      {"0x7F.1", "127.0.0.1"},
      {"a_b-", "a_b-"},                           // no STD3 or hyphen rules
      {"a..b", "a..b"},
      // Refused: forbidden code points, even when percent-encoded.
      {"a b", std::nullopt},
      {"a%20b", std::nullopt},
      {"a%00b", std::nullopt},
      {"a%25b", std::nullopt},
      {"pelro.vn%2F", std::nullopt},
      {"a^b", std::nullopt},
      {"%FF", std::nullopt},                      // not UTF-8: U+FFFD is disallowed
      {"xn--", "xn--"},                           // not a valid ACE label: kept as written
      {"XN--a", "xn--a"},
      {"example.0x1g.1", std::nullopt},           // ends in a number, but not an address
      {"1.2.3.256", std::nullopt},
      {"\xE2\x80\x8B", std::nullopt},             // maps to nothing: empty
  };
  for (const auto& c : cases) EXPECT_EQ(parse_host(c.input, false), c.host) << c.input;
}

TEST(UrlHost, OpaqueHostsAreEncodedNotMapped) {
  EXPECT_EQ(parse_host("EXAMPLE.com", true), "EXAMPLE.com");
  EXPECT_EQ(parse_host("\xC3\xBC", true), "%C3%BC");
  EXPECT_EQ(parse_host("a%zz", true), "a%zz");
  EXPECT_EQ(parse_host("", true), "");
  EXPECT_EQ(parse_host("[::1]", true), "[::1]");
  EXPECT_EQ(parse_host("a b", true), std::nullopt);
  EXPECT_EQ(parse_host("a^b", true), std::nullopt);
  EXPECT_EQ(parse_host("[::1", true), std::nullopt);
}

// ---- The parser ---------------------------------------------------------------

struct Expect {
  std::string_view input;
  std::string_view base;  // "" for none
  std::optional<std::string_view> href;  // nullopt: failure
  // When a scheme is given, the scheme and the host (nullopt: none) are checked too.
  std::string_view scheme = {};
  std::optional<std::string_view> host = {};
};

void check(const Expect& e) {
  std::optional<Url> base;
  if (!e.base.empty()) {
    base = parse_url(e.base);
    ASSERT_TRUE(base) << e.base;
  }
  const auto url = parse_url(e.input, base ? &*base : nullptr);
  if (!e.href) {
    EXPECT_FALSE(url) << e.input << " gave " << (url ? url->href() : "");
    return;
  }
  ASSERT_TRUE(url) << e.input;
  EXPECT_EQ(url->href(), *e.href) << e.input;
  if (!e.scheme.empty()) {
    EXPECT_EQ(url->scheme, e.scheme) << e.input;
    EXPECT_EQ(url->host, e.host ? std::optional<std::string>(*e.host) : std::nullopt) << e.input;
  }
}

// What the allow-list sees of hostile addresses: scheme and host, byte for byte.
TEST(UrlParse, SchemeAndHostOfHostileAddresses) {
  const Expect cases[] = {
      {"HTTPS://PELRO.VN/Choi", "", "https://pelro.vn/Choi", "https", "pelro.vn"},
      {"https://pelro.vn./", "", "https://pelro.vn./", "https", "pelro.vn."},
      {"https:evil.com", "", "https://evil.com/", "https", "evil.com"},
      {"https:/\\evil.com", "", "https://evil.com/", "https", "evil.com"},
      {"https:\\\\evil.com\\x", "", "https://evil.com/x", "https", "evil.com"},
      {"https://good@evil", "", "https://good@evil/", "https", "evil"},
      {"https://good\\@evil", "", "https://good/@evil", "https", "good"},
      {"https://pelro.vn@evil.com/", "", "https://pelro.vn@evil.com/", "https", "evil.com"},
      {"https://evil.com#@pelro.vn/", "", "https://evil.com/#@pelro.vn/", "https", "evil.com"},
      {"https://a@b@pelro.vn/", "", "https://a%40b@pelro.vn/", "https", "pelro.vn"},
      {"https://pel\tro.v\nn/", "", "https://pelro.vn/", "https", "pelro.vn"},
      {" \x01https://pelro.vn/\x1f ", "", "https://pelro.vn/", "https", "pelro.vn"},
      {"https://pelro%2evn/", "", "https://pelro.vn/", "https", "pelro.vn"},
      {"https://user:pw@pelro.vn:8443/", "", "https://user:pw@pelro.vn:8443/", "https", "pelro.vn"},
      {"http://0x7f.1/", "", "http://127.0.0.1/", "http", "127.0.0.1"},
      {"http://[0:0::1]:80/", "", "http://[::1]/", "http", "[::1]"},
      {"https://evil.com%2F@pelro.vn/", "", "https://evil.com%2F@pelro.vn/", "https", "pelro.vn"},
      {"https://pelro.vn%2F@evil.com/", "", "https://pelro.vn%2F@evil.com/", "https", "evil.com"},
      {"https://pelro.vn%2F.evil.com/", "", std::nullopt},
      {"https://pelro.vn:65536/", "", std::nullopt},
      {"https://pelro.vn:8o/", "", std::nullopt},
      {"https://user@/", "", std::nullopt},
      {"https://", "", std::nullopt},
      {"https://a b/", "", std::nullopt},
      {"//pelro.vn/", "", std::nullopt},
      {"blob:https://evil.com/uuid", "", "blob:https://evil.com/uuid", "blob", std::nullopt},
      {"DATA:text/html,<b>", "", "data:text/html,<b>", "data", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

// An ASCII label that begins with "xn--" (in any case) and is not a valid ACE
// label (its Punycode does not decode, decodes to nothing or to ASCII only, or
// to a label that is not in its mapped, normalised form) is kept as written,
// lower-cased, as UTS #46 does with IgnoreInvalidPunycode. A valid ACE label
// must decode to a valid label: no "xn--" again, joiners only where allowed,
// and the Bidi rule when the name has right-to-left labels; a label that is
// not ASCII may not begin with "xn--".
TEST(UrlParse, PunycodeLabels) {
  const Expect cases[] = {
      // Kept as written.
      {"http://a.b.c.xn--pokxncvks", "", "http://a.b.c.xn--pokxncvks/", "http", "a.b.c.xn--pokxncvks"},
      {"http://10.0.0.xn--pokxncvks", "", "http://10.0.0.xn--pokxncvks/", "http", "10.0.0.xn--pokxncvks"},
      {"http://a.b.c.XN--pokxncvks", "", "http://a.b.c.xn--pokxncvks/", "http", "a.b.c.xn--pokxncvks"},
      {"http://a.b.c.Xn--pokxncvks", "", "http://a.b.c.xn--pokxncvks/", "http", "a.b.c.xn--pokxncvks"},
      {"http://10.0.0.XN--pokxncvks", "", "http://10.0.0.xn--pokxncvks/", "http", "10.0.0.xn--pokxncvks"},
      {"http://10.0.0.xN--pokxncvks", "", "http://10.0.0.xn--pokxncvks/", "http", "10.0.0.xn--pokxncvks"},
      {"https://xn--/", "", "https://xn--/", "https", "xn--"},                // decodes to nothing
      {"file://xn--/p", "", "file://xn--/p", "file", "xn--"},
      {"http://a.XN--.b/", "", "http://a.xn--.b/", "http", "a.xn--.b"},
      {"https://xn---ls8h/", "", "https://xn---ls8h/", "https", "xn---ls8h"},  // does not decode
      {"https://xn--abc-/", "", "https://xn--abc-/", "https", "xn--abc-"},     // decodes to ASCII "abc"
      {"https://Xn--Ab-/", "", "https://xn--ab-/", "https", "xn--ab-"},
      {"http://xn--t-gea1h/", "", "http://xn--t-gea1h/", "http", "xn--t-gea1h"},  // "Été": a capital is mapped
      {"http://xn--a-xbb/", "", "http://xn--a-xbb/", "http", "xn--a-xbb"},        // "a" + U+0301: not NFC
      {"https://xn--a/", "", "https://xn--a/", "https", "xn--a"},                 // decodes to U+0080
      {"https://B\xC3\x9C" "CHER.xn--/", "", "https://xn--bcher-kva.xn--/", "https", "xn--bcher-kva.xn--"},
      // A kept label still meets the Bidi rule in a name with right-to-left labels.
      {"http://xn--pokxncvks.xn--4dbc/", "", "http://xn--pokxncvks.xn--4dbc/", "http", "xn--pokxncvks.xn--4dbc"},
      {"http://xn--.xn--4dbc/", "", std::nullopt},  // ends in a hyphen
      // Refused: valid ACE labels that decode to invalid labels, and others.
      {"https://xn--xn---yna/", "", std::nullopt},        // decodes to "xn--ß"
      {"http://xn--ab-m1t/", "", std::nullopt},           // a joiner after a letter
      {"http://xn--1-1mc/", "", std::nullopt},            // right-to-left label starting with a digit
      {"http://xn--1-1mc.com/", "", std::nullopt},
      {"http://xn--pokxncvks.xn--1-1mc/", "", std::nullopt},  // a kept label does not hide another's error
      {"http://xn--te\xC5\xA1la/", "", std::nullopt},     // not ASCII
      {"http://xn--pokxncvks.a b/", "", std::nullopt},    // forbidden code point elsewhere
      {"https://XN--ZCA.Xn--Ls8h/", "", "https://xn--zca.xn--ls8h/", "https", "xn--zca.xn--ls8h"},
      {"http://a.xn--4dbc/", "", "http://a.xn--4dbc/", "http", "a.xn--4dbc"},
      {"http://xn--11b6iy14e/", "", "http://xn--11b6iy14e/", "http", "xn--11b6iy14e"},  // joiner after a virama
      // U+1E9E (capital sharp s) maps to U+00DF, which is kept.
      {"https://\xE1\xBA\x9E/", "", "https://xn--zca/", "https", "xn--zca"},
      {"https://fa\xE1\xBA\x9E.de/", "", "https://xn--fa-hia.de/", "https", "xn--fa-hia.de"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, RelativeReferences) {
  constexpr std::string_view base = "https://pelro.vn/a/b/c?q#f";
  const Expect cases[] = {
      {"d", base, "https://pelro.vn/a/b/d"},
      {"../../../../d", base, "https://pelro.vn/d"},
      {"/%2e%2E/d/%2e", base, "https://pelro.vn/d/"},
      {"?x", base, "https://pelro.vn/a/b/c?x"},
      {"#x", base, "https://pelro.vn/a/b/c?q#x"},
      {"", base, "https://pelro.vn/a/b/c?q"},
      {"//evil.com/x", base, "https://evil.com/x", "https", "evil.com"},
      {"\\\\evil.com", base, "https://evil.com/", "https", "evil.com"},
      {"https:x", base, "https://pelro.vn/a/b/x"},  // same special scheme: relative
      {"http:x", base, "http://x/"},
      {"x", "sc:opaque", std::nullopt},
      {"#x", "sc:opaque?q", "sc:opaque?q#x"},
      {"../x", "sc://h/a/b", "sc://h/x"},
      {"C|/y", "file:///D:/x", "file:///C:/y"},
      {"/y", "file:///D:/x", "file:///D:/y"},
      {"..", "file:///D:/", "file:///D:/"},
  };
  for (const auto& c : cases) check(c);
}

// Addresses the updater and the start page are built from come out in the
// form the rest of the program writes and compares.
TEST(UrlParse, SerialisesComponentsWithTheirEncodeSets) {
  const Expect cases[] = {
      {"https://pelro.vn/tai/{v}/x y", "", "https://pelro.vn/tai/%7Bv%7D/x%20y"},
      {"https://h/p^q?a^'b#c^`d", "", "https://h/p%5Eq?a^%27b#c^%60d"},
      {"sc://h/p?a'b", "", "sc://h/p?a'b"},  // "'" is encoded only in special queries
      {"https://u s:p@ss@h/", "", "https://u%20s:p%40ss@h/"},
      {"sc:a b ?q", "", "sc:a b%20?q"},
      {"sc: \x7f\xc3\xa9 #x", "", "sc: %7F%C3%A9%20#x"},
      {"file://LOCALHOST/C|/x/../..", "", "file:///C:/"},
      {"sc:/.//x", "", "sc:/.//x"},
      {"sc:/..//x", "", "sc:/.//x"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacters) {
  const Expect cases[] = {
      {"http://h/\xFF", "", "http://h/%EF%BF%BD"},
      {"http://h/\xC3", "", "http://h/%EF%BF%BD"},
      {"http://h/#\xF0\x9F\x98", "", "http://h/#%EF%BF%BD"},  // one truncated sequence, one U+FFFD
      {"http://h/\xE0\x80\x80", "", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // overlong
      {"http://h/\xED\xA0\x80", "", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
      {"http://h\xFF/", "", std::nullopt},
      {"sc://h\xC3/", "", "sc://h%EF%BF%BD/"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UrlParse, RecordKeepsNoHostApartFromEmptyHostAndOpaquePaths) {
  const auto opaque = parse_url("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->pathname(), "a@b");
  EXPECT_TRUE(opaque->path_segments().empty());

  const auto empty_host = parse_url("sc://");
  ASSERT_TRUE(empty_host);
  EXPECT_EQ(empty_host->host, "");
  EXPECT_FALSE(empty_host->opaque_path);
  EXPECT_EQ(empty_host->href(), "sc://");

  const auto file = parse_url("file:/x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");

  const auto segments = parse_url("sc:/a//b/");
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->path_segments(), (std::vector<std::string_view>{"a", "", "b", ""}));
  const auto root = parse_url("http://h");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path_segments(), (std::vector<std::string_view>{""}));
}

TEST(UrlParse, GettersFollowTheUrlApi) {
  const auto url = parse_url("https://u:p@Pelro.VN:8443/a/b?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->host_port(), "pelro.vn:8443");
  EXPECT_EQ(url->hostname(), "pelro.vn");
  EXPECT_EQ(url->port_text(), "8443");
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->search(), "");  // an empty query shows as ""...
  EXPECT_EQ(url->hash(), "");
  EXPECT_EQ(url->href(), "https://u:p@pelro.vn:8443/a/b?#");  // ...but stays in href

  const auto default_port = parse_url("https://h:0443/");
  ASSERT_TRUE(default_port);
  EXPECT_FALSE(default_port->port);
  EXPECT_EQ(default_port->host_port(), "h");
}

}  // namespace
}  // namespace pelro

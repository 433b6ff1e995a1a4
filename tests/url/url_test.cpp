// Focused tests for what the URL module's users rely on: proxy URLs, the
// parts of deep links, origins, error texts, form-urlencoded parsing,
// percent-decoding and invalid UTF-8.
#include "base/url/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ov::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Url must_parse(std::string_view text) {
  Result<Url> url = parse(text);
  EXPECT_TRUE(url.ok()) << text << ": " << (url.ok() ? "" : url.error());
  return url.ok() ? *url : Url{};
}

// ---- Proxy URLs -------------------------------------------------------------

struct ProxyCase {
  const char* input;
  const char* scheme;
  const char* hostname;
  std::optional<std::uint16_t> port;  // port_or_default()
  HostKind kind;
};

TEST(UrlProxy, SchemeHostAndPort) {
  const ProxyCase cases[] = {
      {"http://127.0.0.1:8080", "http", "127.0.0.1", 8080, HostKind::kIPv4},
      {"http://Proxy.Example:3128/", "http", "proxy.example", 3128, HostKind::kDomain},
      {"http://proxy.example", "http", "proxy.example", 80, HostKind::kDomain},
      {"socks5://127.0.0.1:1080", "socks5", "127.0.0.1", 1080, HostKind::kOpaque},
      {"SOCKS5://localhost:9050", "socks5", "localhost", 9050, HostKind::kOpaque},
      {"socks5://[::1]:1080", "socks5", "[::1]", 1080, HostKind::kIPv6},
      {"socks5://localhost", "socks5", "localhost", std::nullopt, HostKind::kOpaque},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.hostname(), c.hostname);
    EXPECT_EQ(url.port_or_default(), c.port);
    EXPECT_EQ(url.host_kind(), c.kind);
  }
}

TEST(UrlProxy, HostAndPortWithoutSchemeReadsAsAScheme) {
  // A URL user must check the scheme: "localhost:8080" is the scheme
  // "localhost" with the opaque path "8080".
  const Url url = must_parse("localhost:8080");
  EXPECT_EQ(url.scheme(), "localhost");
  EXPECT_FALSE(url.has_host());
  EXPECT_EQ(url.pathname(), "8080");
}

TEST(UrlProxy, DefaultPortIsDroppedButStillKnown) {
  const Url url = must_parse("http://proxy:80");
  EXPECT_EQ(url.port_number(), std::nullopt);
  EXPECT_EQ(url.port(), "");
  EXPECT_EQ(url.port_or_default(), 80);
  EXPECT_EQ(url.href(), "http://proxy/");
}

// ---- Error texts ------------------------------------------------------------

TEST(UrlErrors, TextsNameTheFailure) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8080", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"   ", "relative URL without a base"},
      {"http://proxy:99999", "invalid port number"},
      {"http://proxy:80a", "invalid port number"},
      {"socks5://proxy:65536", "invalid port number"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:8080", "empty host"},
      {"http://xn--a.\xC3\x9F/", "invalid international domain name"},
      {"http://\xE2\x80\x8D.example/", "invalid international domain name"},
      {"http://%C2%AD/", "empty host"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://exa mple/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"socks5://a b:1080", "invalid domain character"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    const Result<Url> url = parse(input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), error);
  }
}

TEST(UrlErrors, RelativeAgainstAnOpaquePathBase) {
  const Url base = must_parse("mailto:someone@example.org");
  const Result<Url> url = parse("other", base);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "relative URL with a base that has an opaque path");
  // A fragment alone is still fine against such a base.
  ASSERT_TRUE(parse("#top", base).ok());
  EXPECT_EQ(parse("#top", base)->href(), "mailto:someone@example.org#top");
}

TEST(UrlErrors, BadBaseText) {
  const Result<Url> url = parse("a", std::string_view("not a base"));
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "invalid base URL: relative URL without a base");
}

// ---- Parts of deep links ----------------------------------------------------

TEST(UrlDeepLink, HostAndSegments) {
  const Url url = must_parse("orvella://chat/42");
  EXPECT_EQ(url.scheme(), "orvella");
  EXPECT_EQ(url.hostname(), "chat");
  EXPECT_FALSE(url.has_opaque_path());
  EXPECT_EQ(url.path_segments(), (std::vector<std::string>{"42"}));
  EXPECT_EQ(url.origin(), "null");
}

TEST(UrlDeepLink, SegmentShapes) {
  struct Case {
    const char* input;
    const char* hostname;
    HostKind kind;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      // Empty segments are kept; the deep-link parser skips them.
      {"orvella://chat//42/", "chat", HostKind::kOpaque, {"", "42", ""}},
      // Non-special hosts are opaque: their case is kept; the scheme is lowered.
      {"ORVELLA://CHAT/42", "CHAT", HostKind::kOpaque, {"42"}},
      {"orvella:///settings", "", HostKind::kEmpty, {"settings"}},
      {"orvella:/settings", "", HostKind::kNone, {"settings"}},
      // Escapes stay encoded in segments; characters outside the path set
      // are encoded by the parser.
      {"orvella://chat/a%2Fb/c d", "chat", HostKind::kOpaque, {"a%2Fb", "c%20d"}},
      {"ovpay://invoice/\xD0\xB8", "invoice", HostKind::kOpaque, {"%D0%B8"}},
      // Dot segments are resolved as in any URL.
      {"orvella://chat/x/../42", "chat", HostKind::kOpaque, {"42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.hostname(), c.hostname);
    EXPECT_EQ(url.host_kind(), c.kind);
    EXPECT_EQ(url.path_segments(), c.segments);
  }
}

TEST(UrlDeepLink, OpaquePathHasNoSegments) {
  const Url url = must_parse("orvella:chat/42");
  EXPECT_TRUE(url.has_opaque_path());
  EXPECT_FALSE(url.has_host());
  EXPECT_TRUE(url.path_segments().empty());
  EXPECT_EQ(url.pathname(), "chat/42");
}

TEST(UrlDeepLink, QueryFragmentAndHref) {
  const Url url = must_parse("orvella://connect?host=a+b&host=&x=%3A#frag");
  EXPECT_EQ(url.query(), "host=a+b&host=&x=%3A");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_EQ(url.query_pairs(), (Pairs{{"host", "a b"}, {"host", ""}, {"x", ":"}}));
  EXPECT_EQ(url.href(), "orvella://connect?host=a+b&host=&x=%3A#frag");
  EXPECT_EQ(must_parse("orvella://connect").query(), std::nullopt);
  EXPECT_TRUE(must_parse("orvella://connect").query_pairs().empty());
}

// ---- Origins ----------------------------------------------------------------

TEST(UrlOrigin, TupleOriginsCompare) {
  const Url page = must_parse("http://orvella.localhost/index.html#/chat");
  ASSERT_TRUE(page.tuple_origin().has_value());
  EXPECT_EQ(*page.tuple_origin(), (Origin{"http", "orvella.localhost", std::nullopt}));
  EXPECT_EQ(page.origin(), "http://orvella.localhost");
  // Host case and an explicit default port do not change the origin.
  EXPECT_EQ(must_parse("HTTP://ORVELLA.LOCALHOST:80/x").tuple_origin(), page.tuple_origin());
  EXPECT_NE(must_parse("http://orvella.localhost:8080/").tuple_origin(), page.tuple_origin());
  EXPECT_NE(must_parse("https://orvella.localhost/").tuple_origin(), page.tuple_origin());
  EXPECT_EQ(must_parse("https://[::1]:8443/").origin(), "https://[::1]:8443");
}

TEST(UrlOrigin, OpaqueOrigins) {
  for (const char* input : {"orvella://localhost/index.html", "file:///tmp/x", "data:text/plain,x",
                            "blob:orvella://localhost/1"}) {
    SCOPED_TRACE(input);
    const Url url = must_parse(input);
    EXPECT_EQ(url.tuple_origin(), std::nullopt);
    EXPECT_EQ(url.origin(), "null");
  }
  EXPECT_EQ(must_parse("blob:https://a.example/uuid").origin(), "https://a.example");
}

TEST(UrlOrigin, CredentialsAreSeparateComponents) {
  const Url url = must_parse("http://us%65r:p@ss@orvella.localhost/");
  EXPECT_EQ(url.username(), "us%65r");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.hostname(), "orvella.localhost");
  EXPECT_EQ(url.href(), "http://us%65r:p%40ss@orvella.localhost/");
}

// Where the parser reads the user name and password: every way a special
// URL reaches its authority, the bytes it drops inside, and the failures
// after the user information.
TEST(UrlUserinfoRange, IsWhereTheParserReadsUserNameAndPassword) {
  struct Case {
    std::string input;
    std::optional<std::string> read;  // the bytes of the range
  };
  const Case cases[] = {
      {"https://alice:hunter2@api.example/", "alice:hunter2"},
      {"https:\\\\alice:hunter2@api.example", "alice:hunter2"},
      {"https:alice:hunter2@api.example", "alice:hunter2"},
      {"https:/alice:hunter2@api.example", "alice:hunter2"},
      {"https:///\\alice:hunter2@api.example", "alice:hunter2"},
      {"HTTP://alice@proxy:3128", "alice"},
      {"socks5://alice:hunter2@proxy:1080", "alice:hunter2"},
      {"https://a@b:c@api.example", "a@b:c"},  // up to the last "@"
      {"  https://al\tice:hun\nter2@api.example", "al\tice:hun\nter2"},
      {"https://\xC3\xA4:p\xFF@api.example", "\xC3\xA4:p\xFF"},
      // The parse fails after the user information: it was read all the same.
      {"https://alice:hunter2@", "alice:hunter2"},
      {"https://alice:hunter2@api.example:99999", "alice:hunter2"},
      {"https://alice:hunter2@bad host", "alice:hunter2"},
      // No user information.
      {"https://api.example/a@b", std::nullopt},
      {"https://api.example?q=a@b#c@d", std::nullopt},
      {"https://@api.example", std::nullopt},
      {"sc:alice:hunter2@host", std::nullopt},  // an opaque path
      {"sc:/alice:hunter2@host", std::nullopt},
      {"file://alice@host/p", std::nullopt},
      {"//alice:hunter2@api.example", std::nullopt},  // relative, no base
      {"alice@proxy:3128", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<ByteRange> range = userinfo_range(c.input);
    ASSERT_EQ(range.has_value(), c.read.has_value());
    if (!range) continue;
    ASSERT_LE(range->begin, range->end);
    ASSERT_LT(range->end, c.input.size());
    EXPECT_EQ(c.input.substr(range->begin, range->end - range->begin), *c.read);
    EXPECT_EQ(c.input[range->end], '@');
  }
  const Url base = must_parse("https://base.example/");
  const std::string relative = "//alice:hunter2@api.example";
  const std::optional<ByteRange> range = userinfo_range(relative, &base);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(*range, (ByteRange{2, 15}));
}

// ---- Relative resolution ----------------------------------------------------

TEST(UrlRelative, AgainstABase) {
  const Url base = must_parse("https://example.org/a/b/c?q#f");
  const std::pair<const char*, const char*> cases[] = {
      {"d", "https://example.org/a/b/d"},
      {"../d", "https://example.org/a/d"},
      {"/d", "https://example.org/d"},
      {"?x", "https://example.org/a/b/c?x"},
      {"#g", "https://example.org/a/b/c?q#g"},
      {"//other.example/p", "https://other.example/p"},
      {"http:x", "http://x/"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    const Result<Url> url = parse(input, base);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), href);
  }
}

// ---- application/x-www-form-urlencoded --------------------------------------

TEST(UrlForm, Parse) {
  const std::pair<const char*, Pairs> cases[] = {
      {"", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a", {{"a", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"host=a+b", {{"host", "a b"}}},
      {"a%2Bb=%2B", {{"a+b", "+"}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"k=%D0%B8", {{"k", "\xD0\xB8"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},  // invalid UTF-8 becomes U+FFFD
      {"k=v&k=w", {{"k", "v"}, {"k", "w"}}},
  };
  for (const auto& [input, pairs] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(form_urlencoded_parse(input), pairs);
  }
}

TEST(UrlForm, SerializeRoundTrips) {
  const Pairs pairs = {{"a b", "c+d"}, {"\xC3\xA9", "*-._~!"}, {"", ""}};
  const std::string text = form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "a+b=c%2Bd&%C3%A9=*-._%7E%21&=");
  EXPECT_EQ(form_urlencoded_parse(text), pairs);
}

// ---- Percent-encoding and UTF-8 ---------------------------------------------

TEST(UrlPercent, Decode) {
  EXPECT_EQ(percent_decode("a%2Fb%20c%25"), "a/b c%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
  EXPECT_EQ(percent_decode("%ff"), "\xFF");
  EXPECT_EQ(percent_decode_strict("a%2Fb%2f"), "a/b/");
  EXPECT_EQ(percent_decode_strict("plain"), "plain");
  for (const char* bad : {"%", "%4", "a%zz", "%4g", "x%"}) {
    EXPECT_EQ(percent_decode_strict(bad), std::nullopt) << bad;
  }
}

TEST(UrlPercent, EncodeSets) {
  // The component set leaves letters, digits and - . _ ~ ! ' ( ) *.
  EXPECT_EQ(percent_encode("a b:c/%\xC3\xA9!'()*-._~", EncodeSet::kComponent),
            "a%20b%3Ac%2F%25%C3%A9!'()*-._~");
  EXPECT_EQ(percent_encode("a b", EncodeSet::kFormUrlencoded, true), "a+b");
  EXPECT_EQ(percent_encode("a b?^", EncodeSet::kPath), "a%20b%3F%5E");
  EXPECT_EQ(percent_encode("a b?'", EncodeSet::kSpecialQuery), "a%20b?%27");
  EXPECT_EQ(percent_encode("\x7F\x01 x", EncodeSet::kC0Control), "%7F%01 x");
  // Invalid UTF-8 is encoded as U+FFFD.
  EXPECT_EQ(percent_encode("\xFF", EncodeSet::kC0Control), "%EF%BF%BD");
}

TEST(UrlUtf8, LossyDecodingFollowsTheStandard) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xD0\xB8", "\xD0\xB8"},
      {"\xE2\x82\x41", fffd + "A"},                     // truncated sequence, then A
      {"\xF0\x9F\x98", fffd},                           // truncated at the end
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},               // BOM kept
  };
  for (const auto& [input, output] : cases) {
    EXPECT_EQ(utf8_decode_lossy(input), output);
    EXPECT_EQ(is_valid_utf8(input), input == output);
  }
}

TEST(UrlUtf8, InvalidInputParsesAsReplacementCharacters) {
  const Url url = must_parse("http://example.org/\xFF\xFE?\xE2\x82#\xC0");
  EXPECT_EQ(url.pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url.search(), "?%EF%BF%BD");
  EXPECT_EQ(url.hash(), "#%EF%BF%BD");
  // In a domain U+FFFD is not allowed; in an opaque host it is encoded.
  EXPECT_EQ(parse("http://\xFF.example/").error(), "invalid international domain name");
  EXPECT_EQ(must_parse("orvella://\xFF/").hostname(), "%EF%BF%BD");
}

TEST(UrlDomain, ToAscii) {
  EXPECT_EQ(*domain_to_ascii("B\xC3\xBC"
                             "cher.de"),
            "xn--bcher-kva.de");
  EXPECT_EQ(*domain_to_ascii("EXAMPLE.org"), "example.org");
  EXPECT_EQ(*domain_to_ascii("fa\xC3\x9F.de"), "xn--fa-hia.de");  // nontransitional
  EXPECT_EQ(domain_to_ascii("").error(), "empty host");
  EXPECT_EQ(domain_to_ascii("a\xE2\x80\x8D"
                            "b.example")
                .error(),
            "invalid international domain name");
  EXPECT_EQ(must_parse("http://B\xC3\xBC"
                       "cher.de:8080/")
                .host(),
            "xn--bcher-kva.de:8080");
}

// ---- Robustness -------------------------------------------------------------

// Random byte strings built from URL-ish pieces: parsing never crashes, and
// a parsed URL's href parses back to the same URL.
TEST(UrlRobustness, RandomInputsParseOrFailCleanly) {
  const std::vector<std::string> pieces = {"http:",
                                           "https:",
                                           "file:",
                                           "sc:",
                                           "orvella:",
                                           "//",
                                           "/",
                                           "\\",
                                           "?",
                                           "#",
                                           "@",
                                           ":",
                                           ".",
                                           "..",
                                           "%",
                                           "%2e",
                                           "%41",
                                           "[",
                                           "]",
                                           "::1",
                                           "1.2.3.4",
                                           "0x7f",
                                           "a",
                                           "B",
                                           "C|",
                                           "xn--",
                                           " ",
                                           "\t",
                                           "\x01",
                                           "\x7F",
                                           "\xC3\xA9",
                                           "\xFF",
                                           "\xE2\x80\x8D",
                                           "80",
                                           "99999",
                                           "localhost",
                                           "\xEF\xBC\x8E",
                                           "&",
                                           "=",
                                           "+"};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 12);
  const Url base = must_parse("http://user:pw@example.org:81/a/b?q#f");
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    for (int n = length(rng); n > 0; --n) input += pieces[pick(rng)];
    const Result<Url> url = (i % 2 == 0) ? parse(input) : parse(input, base);
    if (!url.ok()) {
      EXPECT_FALSE(url.error().empty());
      continue;
    }
    ++parsed;
    const std::string href = url->href();
    const Result<Url> again = parse(href);
    ASSERT_TRUE(again.ok()) << input << " -> " << href << ": " << again.error();
    EXPECT_EQ(again->href(), href) << input;
  }
  EXPECT_GT(parsed, 1000);
}

}  // namespace
}  // namespace ov::url

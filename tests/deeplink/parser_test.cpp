// The route parser over every form it knows and the edge cases around them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/url/url.h"
#include "src/deeplink/deeplink.h"

namespace ov::deeplink {
namespace {

// One row of the table: the text handed to parse_deep_link and the route it must give back, where
// an empty optional means the URL must be rejected.
struct Case {
  const char* url;
  std::optional<std::string> route;  // nullopt: no route
};

// A named empty optional, so the rejected rows in the table read as short as the accepted ones.
const std::optional<std::string> none = std::nullopt;

// Each Case in the table below runs as its own test instance, so one failing URL does not hide the
// others.
class ParseDeepLink : public ::testing::TestWithParam<Case> {};

// The comparison is between optionals, so a route where none was expected fails, as does a
// rejection where a route was expected; the URL is printed with the failure.
TEST_P(ParseDeepLink, GivesTheRoute) {
  EXPECT_EQ(parse_deep_link(GetParam().url), GetParam().route) << GetParam().url;
}

// Escapes are decoded and then re-escaped with escape_route_segment. "a%25b" decodes to "a%b", and
// '%' is not among the four escaped characters, so the route is "#/chat/a%b". "a%2Fb" decodes to
// '/', which is written back as %2F, so it stays one segment. The connect host is escaped
// differently: "+" becomes a blank written as %20, and ':' becomes %3A, although
// escape_route_segment keeps ':'.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDeepLink,
    ::testing::Values(
        // Chat, with the path shapes that must not matter.
        Case{"orvella://chat/42", "#/chat/42"}, Case{"orvella://chat/42/", "#/chat/42"},
        Case{"orvella://chat//42", "#/chat/42"}, Case{"orvella://chat//42//", "#/chat/42"},
        Case{"orvella:/chat/42", "#/chat/42"},  // no host, hierarchical path
        // Escapes: decoded strictly, then written back for the route.
        Case{"orvella://chat/a%2Fb", "#/chat/a%2Fb"}, Case{"orvella://chat/a%20b", "#/chat/a%20b"},
        Case{"orvella://chat/a%25b", "#/chat/a%b"}, Case{"orvella://chat/a%3Fb", "#/chat/a%3Fb"},
        Case{"orvella://chat/a%23b", "#/chat/a%23b"}, Case{"orvella://chat/%41%62", "#/chat/Ab"},
        Case{"orvella://chat/%e2%82%AC", "#/chat/\u20ac"},
        Case{"orvella://chat/\u20ac", "#/chat/\u20ac"},  // encoded by the parser, decoded here
        Case{"orvella://chat/a%2", none}, Case{"orvella://chat/a%", none},
        Case{"orvella://chat/a%zz", none}, Case{"orvella://chat/a%4g", none},
        Case{"orvella://chat/%FF", none}, Case{"orvella://chat/%C3", none},
        Case{"orvella://chat/%ED%A0%80", none},  // an encoded surrogate
        Case{"orvella://chat/%2x/message/1", none},
        // The host is compared as it stands: case kept, never decoded.
        Case{"orvella://CHAT/42", none}, Case{"orvella://Chat/42", none},
        Case{"orvella://%63hat/42", none}, Case{"ORVELLA://chat/42", "#/chat/42"},
        Case{"OrVeLlA://settings", "#/settings"},
        // Counts.
        Case{"orvella://chat/1/message/2", "#/chat/1/message/2"},
        Case{"orvella://chat/1/message/2/", "#/chat/1/message/2"},
        Case{"orvella://chat/1/message/2/3", none}, Case{"orvella://chat/1/2/3/4/5", none},
        Case{"orvella://chat/1/messages/2", none}, Case{"orvella://chat", none},
        Case{"orvella://chat/1/2", none},
        // Settings.
        Case{"orvella://settings", "#/settings"}, Case{"orvella://settings/", "#/settings"},
        Case{"orvella:///settings", "#/settings"}, Case{"orvella:///settings/", "#/settings"},
        Case{"orvella://settings/x", none},
        // User, join, QR login.
        Case{"orvella://user/alice", "#/user/alice"}, Case{"orvella://join/AbC-9", "#/join/AbC-9"},
        Case{"orvella://join/a%20b", "#/join/a%20b"},
        Case{"orvella://auth/qr/t0k", "#/auth/qr/t0k"}, Case{"orvella://auth/qr", none},
        Case{"orvella://auth/x/t0k", none}, Case{"orvella://user", none},
        // Invoices.
        Case{"ovpay://invoice/abc", "#/pay/invoice/abc"},
        Case{"ovpay://invoice/a%20b%23c%2Fd%3Fe", "#/pay/invoice/a%20b%23c%2Fd%3Fe"},
        Case{"ovpay://invoice/abc/", "#/pay/invoice/abc"},
        Case{"OVPAY://invoice/abc", "#/pay/invoice/abc"}, Case{"ovpay://receipt/abc", none},
        Case{"ovpay://invoice/a/b", none}, Case{"ovpay://invoice", none},
        Case{"ovpay://chat/42", none}, Case{"orvella://invoice/abc", none},
        // Connect: the first non-empty host pair of the query.
        Case{"orvella://connect?host=a+b", "#/connect?host=a%20b"},
        Case{"orvella://connect?host=example.org:8443", "#/connect?host=example.org%3A8443"},
        Case{"orvella://connect?host=&host=x.example", "#/connect?host=x.example"},
        Case{"orvella://connect?host&host=y", "#/connect?host=y"},
        Case{"orvella://connect?host=a&host=b", "#/connect?host=a"},
        Case{"orvella://connect", "#/connect"}, Case{"orvella://connect/", "#/connect"},
        Case{"orvella://connect?other=1", "#/connect"},
        Case{"orvella://connect?host=", "#/connect"}, Case{"orvella://connect?HOST=x", "#/connect"},
        Case{"orvella://connect/?host=x", "#/connect?host=x"},
        Case{"orvella://connect?host=%D1%85%2F", "#/connect?host=%D1%85%2F"},
        Case{"orvella://connect?host=a~b*c'd(e)!f-g_h.i", "#/connect?host=a~b*c'd(e)!f-g_h.i"},
        Case{"orvella://connect?host=a%26b%3Dc#frag", "#/connect?host=a%26b%3Dc"},
        Case{"orvella://connect?host=%zz", "#/connect?host=%25zz"},  // form decoding is lenient
        // Query, fragment, user name, password and port play no part elsewhere.
        Case{"orvella://chat/42?host=x#top", "#/chat/42"},
        Case{"orvella://u:p@chat:99/42", "#/chat/42"}, Case{"orvella://chat/a?b", "#/chat/a"},
        // Other schemes and shapes.
        Case{"https://chat/42", none}, Case{"https://example.org/chat/42", none},
        Case{"http://localhost/#/chat/42", none}, Case{"file:///home/u/chat/42", none},
        Case{"orvella:chat/42", none}, Case{"orvella:settings", none},
        Case{"/home/user/file.txt", none}, Case{"orvella-desktop", none},
        Case{"/usr/bin/orvella-desktop", none}, Case{"", none}, Case{"   ", none},
        Case{"orvella://", none}, Case{"orvella://[::1/42", none},
        // White space around the URL.
        Case{"  orvella://chat/42 \n", "#/chat/42"},
        Case{"\t\r\norvella://settings\t", "#/settings"},
        Case{"\u00a0\u3000orvella://chat/42\u2028", "#/chat/42"},
        // Not UTF-8.
        Case{"orvella://chat/\xff", none}, Case{"\xc3orvella://chat/1", none}));

// Only blank, '#', '/' and '?' are escaped. '%' passes through untouched, so "%41" stays literal
// rather than becoming "%2541". Other punctuation and non-ASCII text such as the euro sign also
// pass unchanged.
TEST(EscapeRouteSegment, EscapesOnlyTheFourCharacters) {
  EXPECT_EQ(escape_route_segment("a b#c/d?e"), "a%20b%23c%2Fd%3Fe");
  EXPECT_EQ(escape_route_segment("%41&=+:;@!$'()*,\u20ac"), "%41&=+:;@!$'()*,\u20ac");
  EXPECT_EQ(escape_route_segment(""), "");
}

// connect_route takes an already parsed URL. The "x" pair is skipped. In "h%C3%A9+%2B", the
// escaped é comes out as %C3%A9, "+" is decoded to a blank and written as %20, and %2B is decoded
// to a literal plus and escaped again as %2B.
TEST(ConnectRoute, ReadsTheQueryOfAParsedUrl) {
  auto link = url::parse("orvella://connect?x=1&host=h%C3%A9+%2B");
  // The parse result is checked before it is dereferenced below.
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(connect_route(*link), "#/connect?host=h%C3%A9%20%2B");
}

}  // namespace
}  // namespace ov::deeplink

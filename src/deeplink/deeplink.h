// Deep-link routes. The operating system hands the client URLs of its two
// schemes, `orvella` (links into the application) and `ovpay` (payment
// invoices); the web application understands only its own hash routes
// ("#/chat/42"). `parse_deep_link` turns one URL text into one route, or into
// nothing when the URL is not one of the known forms:
//
//   ovpay://invoice/<id>                 #/pay/invoice/<id>
//   orvella://settings                   #/settings
//   orvella://connect?host=<host>        #/connect?host=<host>  (or #/connect)
//   orvella://chat/<id>                  #/chat/<id>
//   orvella://user/<id>                  #/user/<id>
//   orvella://join/<code>                #/join/<code>
//   orvella://auth/qr/<token>            #/auth/qr/<token>
//   orvella://chat/<id>/message/<msg>    #/chat/<id>/message/<msg>
//
// The host and the path segments together form a list of at most four words
// (empty segments are skipped, so "orvella:///settings/" is the settings
// link); path segments are percent-decoded strictly and must be UTF-8.
// Words compare case-sensitively; the scheme is lower-cased by the parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov::url {
class Url;
}

namespace ov::deeplink {

inline constexpr std::string_view kAppScheme = "orvella";
inline constexpr std::string_view kPayScheme = "ovpay";

// The route of one deep-link URL text (white space around it is ignored), or
// nothing. Never fails loudly. A text that is not UTF-8 yields nothing.
std::optional<std::string> parse_deep_link(std::string_view text);

// One segment made safe inside a route: space, "#", "/" and "?" become %20,
// %23, %2F and %3F; everything else (the percent sign included) is copied.
std::string escape_route_segment(std::string_view segment);

// The connect form: "#/connect?host=" and the first non-empty `host` value of
// the URL's query, percent-encoded except for ASCII letters, digits and
// ! ' ( ) * - . _ ~; "#/connect" when there is no such value.
std::string connect_route(const url::Url& link);

}  // namespace ov::deeplink

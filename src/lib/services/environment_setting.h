// Settings the user gives the client in environment variables (`OV_SERVER`,
// `OV_PROXY`, `HOME`): the text as read, and the one line that says a value
// was not taken.
//
// The line quotes the value as the user wrote it, but never its
// credentials: whatever the URL parser reads as user name and password is
// shown as "***". The parser says where it read them (url::userinfo_range),
// also when the parse fails after them (an empty host, a bad port), so the
// line hides what any reading of the parser would take, not what a second
// scan guesses. The text is read as it stands and, when that reads no user
// information, as what follows "https://": a value written without its
// scheme ("alice:secret@proxy:3128", as curl takes a proxy, or
// "//alice:secret@host") is read by the parser as a scheme and a path or as
// no URL at all, and would otherwise keep its password. A text that neither
// reading gives an authority with an "@" holds nothing the parser takes for
// credentials. Bytes that are not UTF-8 are shown as "\xHH" and control
// characters as "\u00HH", so the line stays one line on the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// A variable's value as the client reads it.
struct SettingText {
  std::string_view text;  // trimmed of Unicode white space at both ends
  bool utf8 = true;       // false: the value holds bytes that are not UTF-8
};

// The value of a set variable (`raw`; nullopt or nullptr when unset).
std::optional<SettingText> environment_setting(std::optional<std::string_view> raw);
std::optional<SettingText> environment_setting(const char* raw);

// The kind and reason of the line for a value that is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "not UTF-8";
inline constexpr std::string_view kNotUtf8Reason =
    "the value holds bytes that are not UTF-8 (shown as \\xHH)";

// `text` with the bytes the URL parser reads as user name and password (as
// it stands, else after "https://") replaced by "***".
std::string hide_userinfo(std::string_view text);

// `text` as the lines quote it: without credentials (hide_userinfo), bytes
// that are not UTF-8 and control characters escaped.
std::string shown_setting_text(std::string_view text);

// "<variable> ignored (<kind> '<text>'): <reason>", `text` as
// shown_setting_text gives it.
std::string ignored_setting_line(std::string_view variable, std::string_view kind,
                                 std::string_view text, std::string_view reason);

}  // namespace ov

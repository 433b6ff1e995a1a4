// Settings the user gives the client in environment variables (`OV_SERVER`,
// `OV_PROXY`): the text as read, and the one line that says a value was not
// taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The variable's value when it is set and UTF-8, trimmed of Unicode white
// space at both ends; nothing otherwise.
std::optional<std::string_view> environment_setting(const char* raw);

// "<variable> ignored (<kind> '<text>'): <reason>", with a user name and
// password in `text` shown as "***".
std::string ignored_setting_line(std::string_view variable, std::string_view kind,
                                 std::string_view text, std::string_view reason);

}  // namespace ov

// The origin of the server the page's API calls go to.
#pragma once

#include <optional>
#include <string>

namespace ov {

// What `OV_SERVER` makes of the server origin, and the line that says why a
// value was not taken.
struct ServerOriginSetting {
  std::string origin;
  std::optional<std::string> warning;
};

// `raw` is the variable's value (nullptr when unset). The value trimmed of
// Unicode white space at both ends and then of every trailing "/" is the
// origin when it is an absolute http or https URL with a host and without
// user name, password, query or fragment (a path is kept: the page puts its
// API paths after it). Unset or empty after trimming: the service's
// production origin, silently. Anything else, a value that is not UTF-8
// too: the production origin, and the warning "OV_SERVER ignored (<kind>
// '<text>'): <reason>; the page talks to <production origin>" (the text
// without credentials, see environment_setting.h).
ServerOriginSetting server_origin_setting(const char* raw);

// The origin by `OV_SERVER` as above, read afresh on every call.
std::string server_origin();

// Writes `OV_SERVER`'s warning, if it has one, to the standard error stream
// (once, at start-up).
void report_server_origin();

}  // namespace ov

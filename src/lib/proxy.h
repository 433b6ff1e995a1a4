// The main web view's proxy from the environment variable `OV_PROXY`.
//
// Unset, or blank after trimming Unicode white space: no proxy and no
// message. Not UTF-8: "OV_PROXY ignored (not UTF-8 '<text>'): <reason>" on
// the standard error stream and no proxy. Not a URL: the line "OV_PROXY
// ignored (invalid URL '<text>'): <parser error>" and no proxy. A URL whose
// scheme is neither http nor socks5, that has no host or port 0, or that
// has more than a host and port (a path, a query, a fragment) cannot be
// used by the web view: "OV_PROXY ignored (unusable proxy '<text>'): <reason>" and the
// client starts without a proxy. User names and passwords in the text are
// shown as "***" in these lines (see environment_setting.h), and are not
// passed to the web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ov {

struct ProxySetting {
  std::optional<shell::WindowConfig::Proxy> proxy;
  std::optional<std::string> warning;  // the line for the standard error stream
};

// `raw` is the variable's value, nullopt when unset.
ProxySetting proxy_setting(std::optional<std::string_view> raw);

// Reads `OV_PROXY`, writes the warning (if any) to the standard error stream.
std::optional<shell::WindowConfig::Proxy> proxy_from_environment();

}  // namespace ov

// The shell's name and its own local origin: the custom scheme `ovshell` with
// host "localhost", from which the shell serves its pages. Nothing else is
// the shell's. In particular an http(s) address on `ovshell.localhost` is not:
// on this port WebKit resolves every `*.localhost` name to loopback (or hands
// it to a configured proxy), so any local process listening on port 80, or the
// proxy, would answer for it.
#pragma once

#include <string>
#include <string_view>

namespace ov::plugins {

inline constexpr std::string_view kShellName = "ovshell";
inline constexpr std::string_view kShellScheme = "ovshell";
inline constexpr std::string_view kShellHost = "localhost";
// The origin the shell serves its pages from, and the address of a page on it.
inline constexpr std::string_view kShellOrigin = "ovshell://localhost";

inline std::string page_url(std::string_view page) {
  std::string url(kShellOrigin);
  if (page.empty() || page.front() != '/') url += '/';
  url += page;
  return url;
}

// Whether `origin` ("scheme://host[:port]", as a browser serialises it) is the
// shell's own origin. Scheme and host compare ASCII case-insensitively; a
// port, a user name, a path or any other scheme never match.
bool is_own_origin(std::string_view origin);

// The origin of the page at `url`, serialised as "scheme://host[:port]". For
// the http(s) family this is the URL Standard's origin; for other schemes with
// a host (the shell's own) the same form is built from scheme, host and port.
// "null" when the URL does not parse or has no host (about:blank, data:).
std::string origin_of_url(std::string_view url);

}  // namespace ov::plugins

#include "platform/plugins/origin.h"

#include "base/url/url.h"

namespace ov::plugins {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_own_origin(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = origin.substr(0, sep);
  std::string_view host = origin.substr(sep + 3);
  // Anything after the host (a port, a path, user information) is not ours.
  if (host.find_first_of(":/@?#") != std::string_view::npos) return false;
  return ascii_iequals(scheme, kShellScheme) && ascii_iequals(host, kShellHost);
}

std::string origin_of_url(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return "null";
  if (parsed->is_special()) return parsed->origin();
  if (parsed->host_kind() == url::HostKind::kNone || parsed->host_kind() == url::HostKind::kEmpty) {
    return "null";
  }
  std::string origin = parsed->scheme() + "://" + parsed->hostname();
  if (auto port = parsed->port_number()) origin += ":" + std::to_string(*port);
  return origin;
}

}  // namespace ov::plugins

#include "src/lib/proxy.h"

#include <cstdio>
#include <cstdlib>

#include "base/url/url.h"
#include "base/version/unicode.h"
#include "src/lib/services/environment_setting.h"

namespace ov {
namespace {

std::string line(std::string_view kind, std::string_view text, std::string_view reason) {
  return ignored_setting_line("OV_PROXY", kind, text, reason);
}

}  // namespace

ProxySetting proxy_setting(std::optional<std::string_view> raw) {
  if (!raw || !url::is_valid_utf8(*raw)) return {};
  std::string_view text = unicode::trim_white_space(*raw);
  if (text.empty()) return {};
  auto url = url::parse(text);
  if (!url) return {std::nullopt, line("invalid URL", text, url.error())};
  const std::string& scheme = url->scheme();
  if (scheme != "http" && scheme != "socks5")
    return {std::nullopt,
            line("unusable proxy", text, "only http and socks5 proxies are supported")};
  if (url->hostname().empty())
    return {std::nullopt, line("unusable proxy", text, "the proxy URL has no host")};
  shell::WindowConfig::Proxy proxy;
  proxy.scheme = scheme;
  proxy.host = url->hostname();
  // socks5 is no special scheme, so the URL knows no default port for it.
  proxy.port = url->port_or_default().value_or(1080);
  return {proxy, std::nullopt};
}

std::optional<shell::WindowConfig::Proxy> proxy_from_environment() {
  const char* raw = std::getenv("OV_PROXY");
  ProxySetting setting = proxy_setting(raw ? std::optional<std::string_view>(raw) : std::nullopt);
  if (setting.warning) std::fprintf(stderr, "%s\n", setting.warning->c_str());
  return setting.proxy;
}

}  // namespace ov

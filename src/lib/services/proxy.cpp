#include "src/lib/proxy.h"

#include <cstdio>
#include <cstdlib>

#include "base/url/url.h"
#include "src/lib/services/environment_setting.h"

namespace ov {
namespace {

std::string line(std::string_view kind, std::string_view text, std::string_view reason) {
  return ignored_setting_line("OV_PROXY", kind, text, reason);
}

}  // namespace

ProxySetting proxy_setting(std::optional<std::string_view> raw) {
  std::optional<SettingText> value = environment_setting(raw);
  if (!value || value->text.empty()) return {};
  const std::string_view text = value->text;
  if (!value->utf8) return {std::nullopt, line(kNotUtf8, text, kNotUtf8Reason)};
  auto url = url::parse(text);
  if (!url) return {std::nullopt, line("invalid URL", text, url.error())};
  const std::string& scheme = url->scheme();
  if (scheme != "http" && scheme != "socks5")
    return {std::nullopt,
            line("unusable proxy", text, "only http and socks5 proxies are supported")};
  if (url->hostname().empty())
    return {std::nullopt, line("unusable proxy", text, "the proxy URL has no host")};
  // The web view takes a proxy as host and port: anything after them would
  // be dropped unseen (a path, or a PAC file's address, is no proxy).
  const std::string path = url->pathname();
  if ((!path.empty() && path != "/") || url->query() || url->fragment())
    return {std::nullopt,
            line("unusable proxy", text, "a proxy URL has no path, query or fragment")};
  shell::WindowConfig::Proxy proxy;
  proxy.scheme = scheme;
  proxy.host = url->hostname();
  // socks5 is no special scheme, so the URL knows no default port for it.
  proxy.port = url->port_or_default().value_or(1080);
  // Port 0 reaches no proxy: the web view refuses it, and the main window
  // with it.
  if (proxy.port == 0)
    return {std::nullopt, line("unusable proxy", text, "a proxy's port is 1 to 65535")};
  return {proxy, std::nullopt};
}

std::optional<shell::WindowConfig::Proxy> proxy_from_environment() {
  const char* raw = std::getenv("OV_PROXY");
  ProxySetting setting = proxy_setting(raw ? std::optional<std::string_view>(raw) : std::nullopt);
  if (setting.warning) std::fprintf(stderr, "%s\n", setting.warning->c_str());
  return setting.proxy;
}

}  // namespace ov

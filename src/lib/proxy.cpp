#include "src/lib/proxy.h"

#include <cstdio>
#include <cstdlib>

#include "base/url/url.h"
#include "base/version/unicode.h"

namespace ov {
namespace {

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    auto decoded = unicode::decode_first(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

// Hides a user name and password: "http://u:p@host:1" -> "http://***@host:1".
std::string redact_userinfo(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  std::size_t start = scheme_end + 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::string_view authority =
      text.substr(start, end == std::string_view::npos ? end : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out += "***";
  out += text.substr(start + at);
  return out;
}

std::string line(std::string_view kind, std::string_view text, std::string_view reason) {
  std::string out = "OV_PROXY ignored (";
  out += kind;
  out += " '";
  out += redact_userinfo(text);
  out += "'): ";
  out += reason;
  return out;
}

}  // namespace

ProxySetting proxy_setting(std::optional<std::string_view> raw) {
  if (!raw || !is_utf8(*raw)) return {};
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

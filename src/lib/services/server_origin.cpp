#include "src/lib/server_origin.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/url/url.h"
#include "config/build_settings.h"
#include "src/lib/services/environment_setting.h"

namespace ov {
namespace {

// Why `text` cannot be the page's server origin; nothing when it can.
std::optional<std::pair<std::string_view, std::string>> refusal(std::string_view text) {
  auto url = url::parse(text);
  if (!url) return std::pair<std::string_view, std::string>{"invalid URL", url.error()};
  const std::string_view kind = "unusable origin";
  if (url->scheme() != "http" && url->scheme() != "https")
    return std::pair{kind, std::string("only http and https servers are supported")};
  if (url->hostname().empty()) return std::pair{kind, std::string("the URL has no host")};
  if (!url->username().empty() || !url->password().empty())
    return std::pair{kind, std::string("a server origin has no user name or password")};
  if (url->query() || url->fragment())
    return std::pair{kind, std::string("a server origin has no query or fragment")};
  return std::nullopt;
}

}  // namespace

ServerOriginSetting server_origin_setting(const char* raw) {
  ServerOriginSetting setting{std::string(build::kProductionOrigin), std::nullopt};
  std::optional<SettingText> value = environment_setting(raw);
  if (!value) return setting;
  const std::string_view text = value->text;
  const std::string tail = "; the page talks to " + setting.origin;
  if (!value->utf8) {
    setting.warning = ignored_setting_line("OV_SERVER", kNotUtf8, text, kNotUtf8Reason) + tail;
    return setting;
  }
  std::string_view origin = text;
  // Only the slashes go: white space that stood before them stays.
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  if (origin.empty()) return setting;
  if (auto refused = refusal(origin)) {
    setting.warning =
        ignored_setting_line("OV_SERVER", refused->first, text, refused->second) + tail;
    return setting;
  }
  setting.origin = std::string(origin);
  return setting;
}

std::string server_origin() { return server_origin_setting(std::getenv("OV_SERVER")).origin; }

void report_server_origin() {
  ServerOriginSetting setting = server_origin_setting(std::getenv("OV_SERVER"));
  if (setting.warning) std::fprintf(stderr, "%s\n", setting.warning->c_str());
}

}  // namespace ov

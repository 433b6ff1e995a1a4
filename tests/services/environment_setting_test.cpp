// How a refused setting is quoted: without what the URL parser reads as user
// name and password, on one line. Then OV_SERVER's and OV_PROXY's lines with
// the values a user gets wrong.
#include "src/lib/services/environment_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "config/build_settings.h"
#include "src/lib/proxy.h"
#include "src/lib/server_origin.h"

namespace ov {
namespace {

TEST(SettingText, HidesWhatTheParserReadsAsUserNameAndPassword) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"https://alice:hunter2@api.example", "https://***@api.example"},
      // The special schemes' other ways to their authority.
      {"https:\\\\alice:hunter2@api.example", "https:\\\\***@api.example"},
      {"https:alice:hunter2@api.example", "https:***@api.example"},
      {"https:/alice:hunter2@api.example", "https:/***@api.example"},
      {"HTTPS:\\/alice:hunter2@api.example/x", "HTTPS:\\/***@api.example/x"},
      {"socks5://alice:hunter2@proxy:1080", "socks5://***@proxy:1080"},
      {"https://alice@api.example", "https://***@api.example"},
      {"https://a@b:hunter2@api.example", "https://***@api.example"},
      {"https://alice:hun\tter2@api.example", "https://***@api.example"},
      {"https://al\xFF"
       "ce:hunter2@api.example",
       "https://***@api.example"},
      // The parse fails after the user information.
      {"https://alice:hunter2@", "https://***@"},
      {"https://alice:hunter2@api.example:99999", "https://***@api.example:99999"},
      {"https://alice:hunter2@bad host/", "https://***@bad host/"},
      // Written without the scheme: read as the authority after "https://".
      {"alice:hunter2@proxy:3128", "***@proxy:3128"},
      {"alice@proxy", "***@proxy"},
      {"//alice:hunter2@api.example", "//***@api.example"},
      {"\\\\alice:hunter2@api.example", "\\\\***@api.example"},
      {"socks5:alice:hunter2@proxy", "***@proxy"},
      // Nothing the parser reads as credentials.
      {"https://api.example/a@b", "https://api.example/a@b"},
      {"https://api.example/?q=a@b#c@d", "https://api.example/?q=a@b#c@d"},
      {"not a url at all", "not a url at all"},
      {"https://@api.example", "https://@api.example"},
      // Bytes that are not UTF-8, control characters.
      {"http://\xFF\xFE.example", "http://\\xFF\\xFE.example"},
      {"https://a:b@api.example\x1B[2J", "https://***@api.example\\u001B[2J"},
      {"x\ny\r\x7F\xC2\x9B", "x\\u000Ay\\u000D\\u007F\\u009B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown_setting_text(c.text), c.shown);
    const std::string line = ignored_setting_line("OV_SERVER", "invalid URL", c.text, "why");
    EXPECT_EQ(line, std::string("OV_SERVER ignored (invalid URL '") + c.shown + "'): why");
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  }
}

// The values of the faults as a user meets them: each one line, naming the
// value without its password, and nothing taken.
TEST(SettingText, RefusedServerOriginsAndProxiesSayWhyInOneLine) {
  const std::string tail = "; the page talks to " + std::string(build::kProductionOrigin);
  const std::pair<const char*, std::string> servers[] = {
      {"https:\\\\alice:hunter2@api.example",
       "OV_SERVER ignored (unusable origin 'https:\\\\***@api.example'): a server origin has no "
       "user name or password" +
           tail},
      {"https:alice:hunter2@api.example",
       "OV_SERVER ignored (unusable origin 'https:***@api.example'): a server origin has no user "
       "name or password" +
           tail},
      {"https:/alice:hunter2@api.example",
       "OV_SERVER ignored (unusable origin 'https:/***@api.example'): a server origin has no user "
       "name or password" +
           tail},
      {"//alice:hunter2@api.example",
       "OV_SERVER ignored (invalid URL '//***@api.example'): relative URL without a base" + tail},
      {"http://\xFF\xFE.example",
       "OV_SERVER ignored (not UTF-8 'http://\\xFF\\xFE.example'): the value holds bytes that are "
       "not UTF-8 (shown as \\xHH)" +
           tail},
      {" https://alice:hunter2@api.example\xFF ",
       "OV_SERVER ignored (not UTF-8 'https://***@api.example\\xFF'): the value holds bytes that "
       "are not UTF-8 (shown as \\xHH)" +
           tail},
  };
  for (const auto& [raw, line] : servers) {
    SCOPED_TRACE(raw);
    const ServerOriginSetting setting = server_origin_setting(raw);
    EXPECT_EQ(setting.origin, build::kProductionOrigin);
    EXPECT_EQ(setting.warning, line);
  }

  const std::pair<const char*, std::string> proxies[] = {
      {"http://127.0.0.1:9/path",
       "OV_PROXY ignored (unusable proxy 'http://127.0.0.1:9/path'): a proxy URL has no path, "
       "query or fragment"},
      {"http://proxy.pac.example/proxy.pac",
       "OV_PROXY ignored (unusable proxy 'http://proxy.pac.example/proxy.pac'): a proxy URL has "
       "no path, query or fragment"},
      {"socks5://proxy:1080/x",
       "OV_PROXY ignored (unusable proxy 'socks5://proxy:1080/x'): a proxy URL has no path, query "
       "or fragment"},
      {"http://proxy:3128?",
       "OV_PROXY ignored (unusable proxy 'http://proxy:3128?'): a proxy URL "
       "has no path, query or fragment"},
      {"http://proxy:3128#top",
       "OV_PROXY ignored (unusable proxy 'http://proxy:3128#top'): a proxy URL has no path, query "
       "or fragment"},
      {"http://alice:hunter2@proxy:3128/x",
       "OV_PROXY ignored (unusable proxy 'http://***@proxy:3128/x'): a proxy URL has no path, "
       "query or fragment"},
      {"http://proxy:0",
       "OV_PROXY ignored (unusable proxy 'http://proxy:0'): a proxy's port is 1 to 65535"},
      {"socks5://proxy:00",
       "OV_PROXY ignored (unusable proxy 'socks5://proxy:00'): a proxy's port "
       "is 1 to 65535"},
      {"alice:hunter2@proxy:3128",
       "OV_PROXY ignored (unusable proxy '***@proxy:3128'): only http and socks5 proxies are "
       "supported"},
      {"http://\xFF\xFE.example",
       "OV_PROXY ignored (not UTF-8 'http://\\xFF\\xFE.example'): the value holds bytes that are "
       "not UTF-8 (shown as \\xHH)"},
      {"\xFF\xFE http://x:1",
       "OV_PROXY ignored (not UTF-8 '\\xFF\\xFE http://x:1'): the value holds bytes that are not "
       "UTF-8 (shown as \\xHH)"},
  };
  for (const auto& [raw, line] : proxies) {
    SCOPED_TRACE(raw);
    const ProxySetting setting = proxy_setting(raw);
    EXPECT_FALSE(setting.proxy.has_value());
    EXPECT_EQ(setting.warning, line);
  }
  // Only host and port: a slash alone is no path.
  for (const char* raw : {"http://proxy:3128/", "socks5://proxy:1080/", "socks5://proxy:1080"}) {
    SCOPED_TRACE(raw);
    const ProxySetting setting = proxy_setting(raw);
    EXPECT_TRUE(setting.proxy.has_value());
    EXPECT_FALSE(setting.warning.has_value()) << *setting.warning;
  }
}

}  // namespace
}  // namespace ov

// The proxy setting read from OV_PROXY's text.
#include "src/lib/proxy.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(ProxySetting, NoProxyAndNoMessage) {
  for (std::optional<std::string_view> raw :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""),
        std::optional<std::string_view>("   "), std::optional<std::string_view>("\t\r\n"),
        std::optional<std::string_view>("\u2003\u00a0")}) {  // Unicode white space
    auto s = proxy_setting(raw);
    EXPECT_FALSE(s.proxy.has_value());
    EXPECT_FALSE(s.warning.has_value());
  }
  // Not UTF-8: no proxy, and a line (SettingText.RefusedServerOriginsAndProxies...).
  auto s = proxy_setting("\xff\xfe http://x:1");
  EXPECT_FALSE(s.proxy.has_value());
  EXPECT_TRUE(s.warning.has_value());
}

TEST(ProxySetting, UsableProxies) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http", "127.0.0.1", 8080},
      {" \u2003http://proxy.local:3128/\t", "http", "proxy.local", 3128},
      {"HTTP://Proxy.Local:3128", "http", "proxy.local", 3128},
      {"http://proxy", "http", "proxy", 80},
      {"socks5://localhost:1080", "socks5", "localhost", 1080},
      {"socks5://10.0.0.1:9050", "socks5", "10.0.0.1", 9050},
      {"socks5://socks", "socks5", "socks", 1080},
      {"http://[::1]:8888", "http", "[::1]", 8888},
      // Credentials are not passed on.
      {"http://user:secret@proxy:3128", "http", "proxy", 3128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = proxy_setting(c.text);
    ASSERT_TRUE(s.proxy.has_value()) << s.warning.value_or("");
    EXPECT_FALSE(s.warning.has_value());
    EXPECT_EQ(s.proxy->scheme, c.scheme);
    EXPECT_EQ(s.proxy->host, c.host);
    EXPECT_EQ(s.proxy->port, c.port);
  }
}

TEST(ProxySetting, InvalidUrlNamesTheTrimmedTextAndTheParsersError) {
  for (const char* text : {"not a url", "  127.0.0.1:3128  ", "http://[bad", "http://a b:1"}) {
    SCOPED_TRACE(text);
    auto s = proxy_setting(text);
    EXPECT_FALSE(s.proxy.has_value());
    ASSERT_TRUE(s.warning.has_value());
    std::string trimmed(text);
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    std::string head = "OV_PROXY ignored (invalid URL '" + trimmed + "'): ";
    EXPECT_EQ(s.warning->rfind(head, 0), 0u) << *s.warning;
    EXPECT_GT(s.warning->size(), head.size());  // the parser's reason follows
  }
}

TEST(ProxySetting, OtherSchemesAndMissingHostsAreRefusedWithoutEndingTheProcess) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {"ftp://proxy:21",
       "OV_PROXY ignored (unusable proxy 'ftp://proxy:21'): only http and socks5 proxies are "
       "supported"},
      {"https://proxy:443",
       "OV_PROXY ignored (unusable proxy 'https://proxy:443'): only http and socks5 proxies are "
       "supported"},
      {"socks4://proxy:1080",
       "OV_PROXY ignored (unusable proxy 'socks4://proxy:1080'): only http and socks5 proxies are "
       "supported"},
      // A host and port without a scheme reads as the scheme "proxy".
      {"proxy:3128",
       "OV_PROXY ignored (unusable proxy 'proxy:3128'): only http and socks5 proxies are "
       "supported"},
      {"socks5://", "OV_PROXY ignored (unusable proxy 'socks5://'): the proxy URL has no host"},
      {"socks5:relative",
       "OV_PROXY ignored (unusable proxy 'socks5:relative'): the proxy URL has no host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = proxy_setting(c.text);
    EXPECT_FALSE(s.proxy.has_value());
    EXPECT_EQ(s.warning, c.warning);
  }
}

TEST(ProxySetting, WarningsNeverShowAPassword) {
  for (const char* text :
       {"ftp://user:secret@proxy:21", "http://user:secret@[bad:1", "http://user:secret@a b/x"}) {
    SCOPED_TRACE(text);
    auto s = proxy_setting(text);
    ASSERT_TRUE(s.warning.has_value());
    EXPECT_EQ(s.warning->find("secret"), std::string::npos) << *s.warning;
    EXPECT_NE(s.warning->find("***@"), std::string::npos) << *s.warning;
  }
}

}  // namespace
}  // namespace ov

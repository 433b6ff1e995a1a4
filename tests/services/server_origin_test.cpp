#include "src/lib/server_origin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/build_settings.h"
#include "src/lib/services/session.h"

namespace ov {
namespace {

// Sets or clears OV_SERVER for one test and puts the old value back.
class ScopedServerVariable {
 public:
  explicit ScopedServerVariable(std::optional<std::string> value) {
    if (const char* old = std::getenv("OV_SERVER")) old_ = old;
    if (value) {
      ::setenv("OV_SERVER", value->c_str(), 1);
    } else {
      ::unsetenv("OV_SERVER");
    }
  }
  ~ScopedServerVariable() {
    if (old_) {
      ::setenv("OV_SERVER", old_->c_str(), 1);
    } else {
      ::unsetenv("OV_SERVER");
    }
  }

 private:
  std::optional<std::string> old_;
};

struct OriginCase {
  const char* name;
  std::optional<std::string> variable;
  std::string expected;  // empty: the production origin
};

TEST(ServerOrigin, TrimsBlanksAndTrailingSlashesOrFallsBackToProduction) {
  const std::vector<OriginCase> cases = {
      {"unset", std::nullopt, ""},
      {"empty", "", ""},
      {"plain origin", "https://staging.example", "https://staging.example"},
      {"blanks and three slashes", "  https://staging.example///\t", "https://staging.example"},
      {"a single slash", "/", ""},
      {"blanks only", " \t\n ", ""},
      {"slash blank slash", "https://staging.example/ /", "https://staging.example/ "},
      {"Unicode white space", "\xC2\xA0https://staging.example\xE3\x80\x80",
       "https://staging.example"},
      {"not UTF-8", "https://staging.example\xFF", ""},
      {"http with a port", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"a path stays", "https://staging.example/api/", "https://staging.example/api"},
      // What is no origin is refused (ServerOrigin.RefusesWhatIsNoOrigin).
      {"not a url", "not a url at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedServerVariable scoped(c.variable);
    const std::string expected =
        c.expected.empty() ? std::string(build::kProductionOrigin) : c.expected;
    EXPECT_EQ(server_origin(), expected);
  }
}

// A value that is no server origin reaches the page as the build's origin,
// with one line naming the value (credentials hidden) and the reason.
TEST(ServerOrigin, RefusesWhatIsNoOriginWithOneLine) {
  struct Case {
    const char* raw;
    const char* warning;  // up to "; the page talks to <production origin>"
  };
  const Case cases[] = {
      {"not a url at all", "OV_SERVER ignored (invalid URL 'not a url at all'): "},
      {"  staging.example  ", "OV_SERVER ignored (invalid URL 'staging.example'): "},
      {"ftp://staging.example/",
       "OV_SERVER ignored (unusable origin 'ftp://staging.example/'): only http and https servers "
       "are supported"},
      {"file:///srv/api",
       "OV_SERVER ignored (unusable origin 'file:///srv/api'): only http and https servers are "
       "supported"},
      {"https://user:secret@staging.example",
       "OV_SERVER ignored (unusable origin 'https://***@staging.example'): a server origin has no "
       "user name or password"},
      {"https://staging.example/?x=1",
       "OV_SERVER ignored (unusable origin 'https://staging.example/?x=1'): a server origin has no "
       "query or fragment"},
      {"https://staging.example#top",
       "OV_SERVER ignored (unusable origin 'https://staging.example#top'): a server origin has no "
       "query or fragment"},
  };
  const std::string tail = "; the page talks to " + std::string(build::kProductionOrigin);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    ServerOriginSetting setting = server_origin_setting(c.raw);
    EXPECT_EQ(setting.origin, build::kProductionOrigin);
    ASSERT_TRUE(setting.warning.has_value());
    EXPECT_TRUE(setting.warning->starts_with(c.warning)) << *setting.warning;
    EXPECT_TRUE(setting.warning->ends_with(tail)) << *setting.warning;
    EXPECT_EQ(setting.warning->find('\n'), std::string::npos);
    EXPECT_EQ(setting.warning->find("secret"), std::string::npos);

    ScopedServerVariable scoped(std::string(c.raw));
    EXPECT_EQ(server_origin(), build::kProductionOrigin);
    ::testing::internal::CaptureStderr();
    report_server_origin();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), *setting.warning + "\n");
  }
  // Taken values and the silent fallbacks say nothing; a value that is not
  // UTF-8 is no silent fallback (SettingText.RefusedServerOriginsAndProxies...).
  EXPECT_TRUE(server_origin_setting("https://staging.example\xFF").warning.has_value());
  for (const char* raw : {"https://staging.example/", "", " / "}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(server_origin_setting(raw).warning.has_value());
  }
  EXPECT_FALSE(server_origin_setting(nullptr).warning.has_value());
}

TEST(ServerOrigin, ProductionOriginIsHttpsWithoutTrailingSlash) {
  ScopedServerVariable scoped(std::nullopt);
  const std::string origin = server_origin();
  EXPECT_TRUE(origin.starts_with("https://")) << origin;
  EXPECT_FALSE(origin.ends_with("/")) << origin;
}

TEST(ServerOrigin, DesktopIdentityReadsItAfreshOnEveryCall) {
  {
    ScopedServerVariable scoped("https://one.example/");
    EXPECT_EQ(desktop_identity().value()["serverOrigin"], "https://one.example");
  }
  {
    ScopedServerVariable scoped("https://two.example");
    EXPECT_EQ(desktop_identity().value()["serverOrigin"], "https://two.example");
  }
}

}  // namespace
}  // namespace ov

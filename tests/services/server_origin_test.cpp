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
      {"anything non-empty stays", "not a url", "not a url"},
      {"http with a port", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedServerVariable scoped(c.variable);
    const std::string expected =
        c.expected.empty() ? std::string(build::kProductionOrigin) : c.expected;
    EXPECT_EQ(server_origin(), expected);
  }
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

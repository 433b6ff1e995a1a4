// HOME that names no folder: the user database's home, said once, or no
// start when there is none.
#include "src/lib/services/home_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ov {
namespace {

TEST(HomeSetting, AnAbsoluteOrUnsetHomeStaysAndAnyOtherFallsBackToTheUserDatabase) {
  struct Case {
    const char* name;
    std::optional<std::string> raw;
    std::optional<std::string> database;
    std::optional<std::string> home;  // what HOME becomes
    std::optional<std::string> line;
    bool refused;
  };
  const std::string why =
      "): the client's folders go under /home/alice, user 1000's home folder "
      "in the user database";
  const std::string none =
      "') is not an absolute path and the user database gives user 1000 no "
      "home folder: set HOME to your home folder";
  const Case cases[] = {
      {"unset", std::nullopt, "/home/alice", std::nullopt, std::nullopt, false},
      {"unset, no database entry", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"absolute", "/home/bob", "/home/alice", std::nullopt, std::nullopt, false},
      {"the root folder", "/", "/home/alice", std::nullopt, std::nullopt, false},
      {"empty", "", "/home/alice", "/home/alice", "HOME ignored (not an absolute path ''" + why,
       false},
      {"relative", "home/bob", "/home/alice", "/home/alice",
       "HOME ignored (not an absolute path 'home/bob'" + why, false},
      {"a dot", ".", "/home/alice", "/home/alice", "HOME ignored (not an absolute path '.'" + why,
       false},
      {"a tilde", "~", "/home/alice", "/home/alice", "HOME ignored (not an absolute path '~'" + why,
       false},
      {"a blank before the slash", " /home/bob", "/home/alice", "/home/alice",
       "HOME ignored (not an absolute path ' /home/bob'" + why, false},
      {"a line break", "a\nb", "/home/alice", "/home/alice",
       "HOME ignored (not an absolute path 'a\\u000Ab'" + why, false},
      {"empty, no database entry", "", std::nullopt, std::nullopt, "HOME ('" + none, true},
      {"empty, an empty database home", "", "", std::nullopt, "HOME ('" + none, true},
      {"relative, a relative database home", "x", "home/alice", std::nullopt, "HOME ('x" + none,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HomeSetting setting = home_setting(c.raw, c.database, 1000);
    EXPECT_EQ(setting.home, c.home);
    EXPECT_EQ(setting.line, c.line);
    EXPECT_EQ(setting.refused, c.refused);
  }
}

}  // namespace
}  // namespace ov

#include "src/lib/services/home_folder.h"

#include "base/version/unicode.h"
#include "src/lib/services/environment_setting.h"

namespace ov {

HomeSetting home_setting(std::optional<std::string_view> raw,
                         std::optional<std::string_view> database_home, unsigned uid) {
  if (!raw || raw->starts_with('/')) return {};
  const std::string user = "user " + std::to_string(uid);
  if (!database_home || !database_home->starts_with('/')) {
    return {std::nullopt,
            "HOME ('" + shown_setting_text(*raw) +
                "') is not an absolute path and the user database gives " + user +
                " no home folder: set HOME to your home folder",
            true};
  }
  std::string home(*database_home);
  std::string line =
      ignored_setting_line("HOME", "not an absolute path", *raw,
                           "the client's folders go under " + unicode::escape_for_line(home) +
                               ", " + user + "'s home folder in the user database");
  return {std::move(home), std::move(line), false};
}

}  // namespace ov

// The user's home folder as the process sees it in `HOME`: under it go the
// client's data and cache folders (unless XDG_DATA_HOME and XDG_CACHE_HOME
// say otherwise), and GLib, WebKit and the programs the client starts look
// for theirs there.
//
// HOME set to an absolute path is the home, and HOME unset is left to each
// reader (GLib then takes the user database's home). HOME set but empty or
// relative names no folder: read as it stands it would put the folders into
// whatever folder the client was started from, a different one each time.
// The client then does what it does for an unset HOME, once for the whole
// process: it takes the home folder the user database gives the user, puts
// it into HOME (before any thread starts, so that every reader and every
// program started later sees the same folder) and says so in one line:
//
//   HOME ignored (not an absolute path '<text>'): the client's folders go
//   under <home>, user <uid>'s home folder in the user database
//
// When the user database gives no absolute folder either, the client does
// not start (exit code 1, nothing is written anywhere):
//
//   error while running Orvella desktop: HOME ('<text>') is not an absolute
//   path and the user database gives user <uid> no home folder: set HOME to
//   your home folder
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov {

struct HomeSetting {
  std::optional<std::string> home;  // the value HOME is to take; nullopt: HOME stays as it is
  // The line for the standard error stream; when `refused`, the reason that
  // follows "error while running Orvella desktop: ".
  std::optional<std::string> line;
  bool refused = false;  // true: the client cannot start
};

// What `raw` (HOME's value; nullopt when unset) makes of the home folder,
// given the user database's home folder of user `uid` (nullopt when it has
// none). `run` applies it before any thread starts.
HomeSetting home_setting(std::optional<std::string_view> raw,
                         std::optional<std::string_view> database_home, unsigned uid);

}  // namespace ov

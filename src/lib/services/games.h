// Running-game detection (`gaming_detect_game`): whether one of a fixed set
// of well-known games runs on this machine, so the page can publish the
// user's game presence. The process list comes from the platform layer
// (platform/processes.h); the walk over the game table is the same on every
// system.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::games {

// One row of the game table.
struct KnownGame {
  std::string_view image_name;  // lower case, with ".exe"
  std::string_view game_id;     // Steam application id in decimal; empty when none
  std::string_view display_name;
};

// The 18 known games. Their order is the priority when several run at once.
std::span<const KnownGame> known_games();

// Keeps, over any number of image names, the first table row that one of them
// names. A name matches a row when, with ASCII A to Z lower-cased (every other
// byte unchanged), it equals the row's image name byte for byte.
class RunningGame {
 public:
  void see(std::string_view image_name);
  const KnownGame* best() const { return best_; }

 private:
  const KnownGame* best_ = nullptr;
};

// The body of `gaming_detect_game`: {`gameId`, `gameName`} of the first table
// row running now, or null; fails with the platform's text when the process
// list cannot be read.
Result<shell::Json> detect_game();

}  // namespace ov::games

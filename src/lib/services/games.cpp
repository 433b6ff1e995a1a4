#include "src/lib/services/games.h"

#include <algorithm>
#include <array>

#include "platform/processes.h"

namespace ov::games {
namespace {

constexpr std::array<KnownGame, 18> kKnownGames{{
    {"cs2.exe", "730", "Counter-Strike 2"},
    {"dota2.exe", "570", "Dota 2"},
    {"r5apex.exe", "1172470", "Apex Legends"},
    {"tslgame.exe", "578080", "PUBG: BATTLEGROUNDS"},
    {"helldivers2.exe", "553850", "HELLDIVERS 2"},
    {"eldenring.exe", "1245620", "ELDEN RING"},
    {"cyberpunk2077.exe", "1091500", "Cyberpunk 2077"},
    {"bg3.exe", "1086940", "Baldur's Gate 3"},
    {"bg3_dx11.exe", "1086940", "Baldur's Gate 3"},
    {"palworld-win64-shipping.exe", "1623730", "Palworld"},
    {"rainbowsix.exe", "359550", "Tom Clancy's Rainbow Six Siege X"},
    {"gta5.exe", "271590", "Grand Theft Auto V"},
    {"gta5_enhanced.exe", "3240220", "Grand Theft Auto V Enhanced"},
    {"rocketleague.exe", "252950", "Rocket League"},
    {"valorant-win64-shipping.exe", "", "VALORANT"},
    {"league of legends.exe", "", "League of Legends"},
    {"fortniteclient-win64-shipping.exe", "", "Fortnite"},
    {"overwatch.exe", "", "Overwatch 2"},
}};

constexpr std::size_t kLongestImageName = [] {
  std::size_t longest = 0;
  for (const auto& game : kKnownGames) longest = std::max(longest, game.image_name.size());
  return longest;
}();

}  // namespace

std::span<const KnownGame> known_games() { return kKnownGames; }

void RunningGame::see(std::string_view image_name) {
  // A name longer than every row cannot match (most names are).
  if (image_name.size() > kLongestImageName) return;
  std::array<char, kLongestImageName> lower;
  for (std::size_t i = 0; i < image_name.size(); ++i) {
    const char c = image_name[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view name(lower.data(), image_name.size());
  const KnownGame* const end = best_ != nullptr ? best_ : kKnownGames.data() + kKnownGames.size();
  for (const KnownGame* game = kKnownGames.data(); game != end; ++game) {
    if (game->image_name == name) {
      best_ = game;
      return;
    }
  }
}

Result<shell::Json> detect_game() {
  RunningGame running;
  OV_TRY_STATUS(platform::visit_running_image_names(
      [&running](std::string_view name) { running.see(name); }));
  const KnownGame* game = running.best();
  if (game == nullptr) return shell::Json(nullptr);
  shell::Json answer = shell::Json::object();
  answer["gameId"] = game->game_id;
  answer["gameName"] = game->display_name;
  return answer;
}

}  // namespace ov::games

// The Windows task-list output as the Windows backend reads it, and the game
// table walked over the names it gives: the program's own lines, the message
// line, quoting, white space, bytes that are no UTF-8; the table's rows as
// written out; and the exit-code texts.
#include "platform/windows/tasklist.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "src/lib/services/games.h"

namespace {

using ov::platform::windows::tasklist_exit_text;
using ov::platform::windows::tasklist_image_names;

// The display name of the game the table walk finds among `names`.
std::optional<std::string> detected(const std::vector<std::string>& names) {
  ov::games::RunningGame running;
  for (const auto& name : names) running.see(name);
  if (running.best() == nullptr) return std::nullopt;
  return std::string(running.best()->display_name);
}

TEST(Tasklist, OutputLinesToImageNamesAndTheGame) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> names;
    std::optional<std::string> game;
  };
  const std::string system = "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n";
  const Case cases[] = {
      {"nothing listed",
       "INFO: No tasks are running which match the specified criteria.\r\n",
       {},
       std::nullopt},
      {"empty output", "", {}, std::nullopt},
      {"quoted, in capitals",
       "\"CS2.EXE\",\"4242\",\"Console\",\"1\",\"1 234 567 K\"\r\n",
       {"cs2.exe"},
       "Counter-Strike 2"},
      {"two games: the table order wins",
       system + "\"dota2.exe\",\"1\",\"Console\",\"1\",\"10 K\"\r\n" +
           "\"cs2.exe\",\"2\",\"Console\",\"1\",\"10 K\"\r\n",
       {"system idle process", "dota2.exe", "cs2.exe"},
       "Counter-Strike 2"},
      {"a game without an id",
       "\"Overwatch.exe\",\"9\",\"Console\",\"1\",\"10 K\"\r\n",
       {"overwatch.exe"},
       "Overwatch 2"},
      {"white space inside the quotes",
       "\" League of Legends.exe \",\"77\",\"Console\",\"1\",\"10 K\"\r\n",
       {"league of legends.exe"},
       "League of Legends"},
      {"no closing quote", "\"cs2.exe,1234,Console,1,10 000 K\r\n", {}, std::nullopt},
      {"unquoted", "cs2.exe,1234,Console,1,10 000 K\n", {"cs2.exe"}, "Counter-Strike 2"},
      {"unquoted without a comma, quotes at its ends", "  \"\"bg3.exe\"  \r\n", {}, std::nullopt},
      {"unquoted, stray quotes stripped",
       "bg3_dx11.exe\"\",1\n",
       {"bg3_dx11.exe"},
       "Baldur's Gate 3"},
      {"blank lines and white space",
       "\r\n   \r\n\t\n\n" + system,
       {"system idle process"},
       std::nullopt},
      {"an empty name", "\"\",\"1\"\n\"   \",\"2\"\n,3\n", {}, std::nullopt},
      {"a message line anywhere",
       "  INFO: nothing\r\n\"gta5.exe\",\"1\"\r\n",
       {"gta5.exe"},
       "Grand Theft Auto V"},
      // Only A to Z are lower-cased.
      {"letters beyond ASCII", "\"\xC3\x84PFEL.EXE\",\"1\"\n", {"\xC3\x84pfel.exe"}, std::nullopt},
      // Each byte that begins no UTF-8 sequence becomes U+FFFD.
      {"bytes that are no UTF-8",
       "\"Caf\xE9.exe\",\"1\"\n\"\xFF\xFE"
       "cs2.exe\",\"2\"\n",
       {"caf\xEF\xBF\xBD.exe",
        "\xEF\xBF\xBD\xEF\xBF\xBD"
        "cs2.exe"},
       std::nullopt},
      {"Unicode white space is trimmed",
       "\xE3\x80\x80\"cs2.exe\xC2\xA0\",\"1\"\n",
       {"cs2.exe"},
       "Counter-Strike 2"},
      {"no line feed at the end", "\"r5apex.exe\",\"1\"", {"r5apex.exe"}, "Apex Legends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = tasklist_image_names(c.output);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(detected(names), c.game);
  }
}

// The table row by row, against the values written out here: image name,
// id and display name, in order; each name finds its own row.
TEST(Tasklist, TheGameTableHoldsItsEighteenRowsInOrder) {
  struct Row {
    const char* image_name;
    const char* game_id;
    const char* display_name;
  };
  const Row rows[] = {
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
  };
  const auto games = ov::games::known_games();
  ASSERT_EQ(games.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].image_name);
    EXPECT_EQ(games[i].image_name, rows[i].image_name);
    EXPECT_EQ(games[i].game_id, rows[i].game_id);
    EXPECT_EQ(games[i].display_name, rows[i].display_name);
    ov::games::RunningGame running;
    running.see(rows[i].image_name);
    EXPECT_EQ(running.best(), &games[i]);
  }
}

TEST(Tasklist, EveryRowIsFoundAndRowsEightAndNineAreOneGame) {
  const auto games = ov::games::known_games();
  ASSERT_EQ(games.size(), 18u);
  for (const auto& game : games) {
    EXPECT_EQ(detected({std::string(game.image_name)}), std::string(game.display_name));
  }
  EXPECT_EQ(games[7].game_id, games[8].game_id);
  EXPECT_EQ(games[7].display_name, games[8].display_name);
  // Whatever the order of the processes, the earlier row wins.
  EXPECT_EQ(detected({"overwatch.exe", "fortniteclient-win64-shipping.exe", "eldenring.exe"}),
            "ELDEN RING");
}

TEST(Tasklist, ExitCodeTexts) {
  EXPECT_EQ(tasklist_exit_text(1), "tasklist exited with exit code: 1");
  EXPECT_EQ(tasklist_exit_text(0x7FFFFFFF), "tasklist exited with exit code: 2147483647");
  EXPECT_EQ(tasklist_exit_text(0x80000000), "tasklist exited with exit code: 0x80000000");
  EXPECT_EQ(tasklist_exit_text(0xC0000142), "tasklist exited with exit code: 0xc0000142");
  EXPECT_EQ(tasklist_exit_text(0xFFFFFFFF), "tasklist exited with exit code: 0xffffffff");
}

}  // namespace

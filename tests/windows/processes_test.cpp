// Game detection on Windows: the task-list program of the system folder as
// the backend starts and reads it (platform/windows/processes.cpp), and the
// names it lists walked over the game table (src/lib/services/games.cpp).
//
// Wine's own tasklist.exe prints another form, so the test installs a
// stand-in of its own (tasklist_stand_in.cpp) under that name in the private
// prefix's system folder for each case, and puts Wine's back afterwards.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/windows/wide_text.h"
#include "src/lib/services/games.h"
#include "tests/windows/test_support.h"

namespace ov::games {
namespace {

namespace fs = std::filesystem;
using ov::testing::Scratch;

// What the stand-in does in one case.
struct Behaviour {
  std::string out;  // written to standard output `repeat` times
  unsigned long repeat = 1;
  std::size_t error_bytes = 0;  // standard error before each copy
  std::string last;             // standard output at the end
  const wchar_t* exit_code = L"0";
};

// Standard output alone, exit code 0.
Behaviour listing(std::string out) { return {std::move(out), 1, 0, "", L"0"}; }
// Exits with `code` after writing `out`.
Behaviour exiting(const wchar_t* code, std::string out = "") {
  return {std::move(out), 1, 0, "", code};
}

class WindowsGameDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"OV_STAND_IN_OUT", L"OV_STAND_IN_REPEAT", L"OV_STAND_IN_ERR",
                                L"OV_STAND_IN_LAST", L"OV_STAND_IN_EXIT", L"OV_STAND_IN_RECORD"}) {
      ::SetEnvironmentVariableW(name, nullptr);
    }
    ASSERT_NO_FATAL_FAILURE(tasklist_.install(L"tasklist.exe", fs::absolute(OV_TASKLIST_STAND_IN)));
  }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = scratch_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The command's answer with the stand-in doing `b`: the JSON text, or
  // "error: " and the rejection's text.
  std::string detect(const Behaviour& b) {
    ::SetEnvironmentVariableW(L"OV_STAND_IN_OUT", file("out", b.out).c_str());
    ::SetEnvironmentVariableW(L"OV_STAND_IN_REPEAT", std::to_wstring(b.repeat).c_str());
    ::SetEnvironmentVariableW(L"OV_STAND_IN_ERR", std::to_wstring(b.error_bytes).c_str());
    ::SetEnvironmentVariableW(L"OV_STAND_IN_LAST", file("last", b.last).c_str());
    ::SetEnvironmentVariableW(L"OV_STAND_IN_EXIT", b.exit_code);
    auto answer = detect_game();
    return answer.ok() ? answer->dump() : "error: " + answer.error();
  }

  Scratch scratch_;
  ov::testing::SystemProgramStandIn tasklist_{scratch_};
};

TEST_F(WindowsGameDetection, TheListedNamesReachTheGameTable) {
  const std::string idle = "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n";
  const std::string cs2 = R"({"gameId":"730","gameName":"Counter-Strike 2"})";
  const std::string overwatch = R"({"gameId":"","gameName":"Overwatch 2"})";
  std::string many_processes;
  while (many_processes.size() < 4096) many_processes += idle;
  std::string a_megabyte;
  while (a_megabyte.size() < 1024 * 1024) a_megabyte += many_processes;
  struct Case {
    const char* what;
    Behaviour behaviour;
    std::string answer;
  };
  const Case cases[] = {
      {"nothing listed",
       listing("INFO: No tasks are running which match the specified criteria.\r\n"), "null"},
      {"no output", listing(""), "null"},
      {"in capitals, in quotes", listing("\"CS2.EXE\",\"4242\",\"Console\",\"1\",\"1 234 K\"\r\n"),
       cs2},
      {"two games: the table's order wins",
       listing(idle + "\"dota2.exe\",\"1\",\"Console\",\"1\",\"10 K\"\r\n" +
               "\"cs2.exe\",\"2\",\"Console\",\"1\",\"10 K\"\r\n"),
       cs2},
      {"a game without an id", listing("\"Overwatch.exe\",\"9\",\"Console\",\"1\",\"10 K\"\r\n"),
       overwatch},
      {"white space inside the quotes",
       listing("\" League of Legends.exe\",\"77\",\"Console\",\"1\",\"10 K\"\r\n"),
       R"({"gameId":"","gameName":"League of Legends"})"},
      // The stand-in's standard error lists cs2.exe.
      {"standard error is not read as the list",
       {"\"Overwatch.exe\",\"9\"\r\n", 1, 300, "", L"0"},
       overwatch},
      // More than any pipe holds, on both outputs, the game only at the end.
      {"a lot on both outputs",
       {many_processes, 2048, 4096, "\"Overwatch.exe\",\"9\"\r\n", L"0"},
       overwatch},
      // The program is ended, and the call does not wait for the rest.
      {"more than any task list",
       {a_megabyte, 65, 0, "", L"0"},
       "error: cannot inspect running applications: the task list is larger than 64 MiB"},
      {"exit code 1, games listed or not", exiting(L"1", idle + "\"cs2.exe\",\"2\"\r\n"),
       "error: tasklist exited with exit code: 1"},
      {"the largest code without the top bit", exiting(L"0x7fffffff"),
       "error: tasklist exited with exit code: 2147483647"},
      {"the top bit alone", exiting(L"0x80000000"),
       "error: tasklist exited with exit code: 0x80000000"},
      {"a system status", exiting(L"0xC0000142"),
       "error: tasklist exited with exit code: 0xc0000142"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detect(c.behaviour), c.answer);
  }
}

TEST_F(WindowsGameDetection, TheSystemFoldersProgramGetsItsArgumentsAndNoInput) {
  const fs::path record = scratch_.path() / "record";
  ::SetEnvironmentVariableW(L"OV_STAND_IN_RECORD", record.c_str());
  ASSERT_EQ(detect(listing("\"cs2.exe\",\"1\"\r\n")),
            R"({"gameId":"730","gameName":"Counter-Strike 2"})");

  std::ifstream in(record, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t end = bytes.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(bytes.substr(0, end), "0") << "bytes on standard input";
  const std::string utf16 = bytes.substr(end + 1);
  const std::wstring line(reinterpret_cast<const wchar_t*>(utf16.data()),
                          utf16.size() / sizeof(wchar_t));
  EXPECT_EQ(line, L"\"" + tasklist_.path().native() + L"\" /FO CSV /NH");

  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  const std::vector<std::wstring> arguments(argv, argv + count);
  ::LocalFree(argv);
  EXPECT_EQ(arguments,
            (std::vector<std::wstring>{tasklist_.path().native(), L"/FO", L"CSV", L"/NH"}));
}

TEST_F(WindowsGameDetection, AMissingProgramIsTheSystemsError) {
  tasklist_.remove();
  auto answer = detect_game();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), std::string(platform::kCannotInspectProcesses) +
                                platform::windows::system_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace ov::games

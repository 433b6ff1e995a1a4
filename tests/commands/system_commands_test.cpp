// Notification permission, auto-start and game detection through the
// dispatcher, on the headless shell with the program's own facilities: the
// autostart entry as a real file in a temporary config folder (read back the
// way the desktop entry format reads it), and game detection over real
// processes of this test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plugins/facility_state.h"
#include "tests/bound.h"
#include "tests/commands/program_app.h"
#include "tests/system/desktop_entry.h"
#include "tests/system/game_processes_lock.h"
#include "tests/system/process_as_user.h"

extern char** environ;

namespace ov::commands {
namespace {

using namespace std::chrono_literals;
using shell::Json;
namespace fs = std::filesystem;
using test::entry_value;
using test::exec_arguments;
using test::read_file;
using test::started_command;

// An answer as the page gets it: {"ok": value} or {"error": text}.
std::string rejected(const std::string& text) { return Json{{"error", text}}.dump(); }

class SystemCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ov-system-commands.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    app_ = program_app();
    ASSERT_NE(app_, nullptr);
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  Result<Json> call(std::string_view command, std::string_view args_json = "{}") {
    auto answer = app_->invoke_text("main", command, args_json).wait(10s);
    if (!answer) return fail("no answer");
    return *answer;
  }
  std::string outcome(std::string_view command, std::string_view args_json = "{}") {
    auto r = call(command, args_json);
    return r.ok() ? Json{{"ok", r.value()}}.dump() : rejected(r.error());
  }

  fs::path entry() const { return home_ / "config" / "autostart" / "app.orvella.desktop.desktop"; }
  fs::path& program() { return plugins::facility_state(*app_).executable; }

  fs::path home_;
  std::unique_ptr<headless::HeadlessApp> app_;
};

const std::string kTrue = R"({"ok":true})";
const std::string kFalse = R"({"ok":false})";
const std::string kNull = R"({"ok":null})";
const std::string kNotFound = R"({"error":"No such file or directory"})";

TEST_F(SystemCommands, NotificationPermissionIsGrantedWithoutAsking) {
  for (const char* command :
       {"notification_permission", "request_notification_permission", "notification_permission"}) {
    EXPECT_EQ(outcome(command), R"({"ok":"granted"})") << command;
  }
}

TEST_F(SystemCommands, AutostartEnableReadBackDisable) {
  EXPECT_EQ(outcome("autostart_get"), kFalse);
  EXPECT_EQ(outcome("autostart_set", R"({"enabled":false})"), kNotFound);

  EXPECT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
  EXPECT_EQ(outcome("autostart_get"), kTrue);
  const std::string text = read_file(entry());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_EQ(entry_value(text, "Type"), "Application");
  EXPECT_EQ(entry_value(text, "Name"), "Orvella");
  EXPECT_EQ(exec_arguments(entry_value(text, "Exec").value_or("")),
            std::vector<std::string>{program().string()});
  // Enabling again rewrites the same entry; nothing else lands in the folder.
  EXPECT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
  EXPECT_EQ(read_file(entry()), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
            1);

  EXPECT_EQ(outcome("autostart_set", R"({"enabled":false})"), kNull);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(outcome("autostart_get"), kFalse);
  EXPECT_EQ(outcome("autostart_set", R"({"enabled":false})"), kNotFound);
}

TEST_F(SystemCommands, AnEntrySwitchedOffByTheUserReadsAsDisabledUntilEnabledAgain) {
  struct Case {
    const char* added;  // appended to the entry the client wrote
    bool disabled;
  };
  const Case cases[] = {
      {"Hidden=true\n", true},
      {"X-GNOME-Autostart-enabled=false\n", true},
      {"Hidden = true\r\n", true},
      {"Hidden=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", false},
      // Keys of another group are not the entry's.
      {"[Desktop Action quiet]\nHidden=true\nX-GNOME-Autostart-enabled=false\n", false},
  };
  ASSERT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
  const std::string written = read_file(entry());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    std::ofstream(entry(), std::ios::app) << c.added;
    EXPECT_EQ(outcome("autostart_get"), c.disabled ? kFalse : kTrue);
    // Enabling writes the client's own entry again, without the marks.
    EXPECT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
    EXPECT_EQ(outcome("autostart_get"), kTrue);
    EXPECT_EQ(read_file(entry()), written);
  }
  // A switched-off entry is still an entry: disabling removes it.
  std::ofstream(entry(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(outcome("autostart_set", R"({"enabled":false})"), kNull);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(SystemCommands, AutostartSetRefusesAnythingButABooleanAndChangesNothing) {
  const char* const kPrefix = "invalid args `enabled` for command `autostart_set`: ";
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"enabled":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({})", "command autostart_set missing required key enabled"},
      {R"({"Enabled":true})", "command autostart_set missing required key enabled"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
  };
  for (bool registered : {false, true}) {
    if (registered) {
      ASSERT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
    }
    const std::string before = registered ? read_file(entry()) : "";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      EXPECT_EQ(outcome("autostart_set", c.args), rejected(std::string(kPrefix) + c.reason));
      EXPECT_EQ(fs::exists(entry()), registered);
      if (registered) {
        EXPECT_EQ(read_file(entry()), before);
      }
      EXPECT_EQ(outcome("autostart_get"), registered ? kTrue : kFalse);
    }
  }
}

TEST_F(SystemCommands, TheExecLineStartsTheProgramWhateverItsPath) {
  const std::vector<std::string> paths = {
      "/opt/Orvella Desktop/orvella-desktop",
      "/home/anna/My \"Apps\"/$HOME/`date`/back\\slash/orvella",
      "/tmp/100% sure/o;r&v|e<l>l~a*?#()'x",
      "/tmp/tab\there/line\nbreak/cr\rhere",
      "/home/anna/caf\xC3\xA9 \xE2\x80\xA8/orvella",
      "/plain/path/orvella-desktop",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    program() = path;
    ASSERT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
    const std::string text = read_file(entry());
    const auto exec = entry_value(text, "Exec");
    ASSERT_TRUE(exec);
    EXPECT_EQ(started_command(exec_arguments(*exec)), std::vector<std::string>{path}) << *exec;
    // A path with "%" reaches the program through the shell (GLib could not
    // look it up), and only such a path.
    EXPECT_EQ(exec->starts_with("/bin/sh "), path.find('%') != std::string::npos) << *exec;
    EXPECT_EQ(outcome("autostart_get"), kTrue);
  }
  // A path no desktop entry can hold is refused, and the entry stays as it was.
  const std::string before = read_file(entry());
  for (const char* path :
       {"/tmp/\x01control/orvella", "/tmp/not utf-8 \xFF/orvella", "/tmp/del\x7F/orvella"}) {
    SCOPED_TRACE(path);
    program() = path;
    EXPECT_EQ(outcome("autostart_set", R"({"enabled":true})"),
              R"({"error":"the program's path cannot be written to an autostart entry"})");
    EXPECT_EQ(read_file(entry()), before);
  }
}

// The desktop's own launcher starts the entry: GLib's `gio launch`, as
// GNOME's session starts autostart entries, for programs whose paths hold
// every kind of character the Exec line quotes, escapes or expands.
TEST_F(SystemCommands, TheDesktopLaunchesTheEntryWhateverThePath) {
  const fs::path record = home_ / "launched";
  ASSERT_EQ(::setenv("OV_AUTOSTART_RECORD", record.c_str(), 1), 0);
  // Below the test's folder: a folder and the program's file name.
  const std::vector<std::string> paths = {
      "100% sure/orvella-desktop",
      "%u %f %% %/orvella desktop",
      "plain/orvella%(1)",
      "Orvella's \"apps\"/orvella",
      "back\\slash \\\\ two/orvella",
      "$HOME `date` $(id)/orvella",
      "tab\there line\nbreak/orvella",
      "o;r&v|e<l>l~a*?#()=x/orvella",
      "caf\xC3\xA9 \xE2\x80\xA8/orvella",
      "plain/orvella-desktop",
  };
  for (const std::string& relative : paths) {
    SCOPED_TRACE(relative);
    const fs::path path = home_ / "apps" / relative;
    fs::create_directories(path.parent_path());
    // It notes how it was started: its own path and its argument count.
    std::ofstream(path)
        << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > \"$OV_AUTOSTART_RECORD\"\n";
    fs::permissions(path, fs::perms::owner_all);
    fs::remove(record);
    program() = path;
    ASSERT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
    ASSERT_EQ(outcome("autostart_get"), kTrue);

    // gio comes with GLib's tools (libglib2.0-bin, which libglib2.0-dev needs).
    const std::string entry_path = entry().string();
    char gio[] = "gio";
    char launch[] = "launch";
    char* argv[] = {gio, launch, const_cast<char*>(entry_path.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawnp(&pid, gio, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "gio launch failed: " << entry_value(read_file(entry()), "Exec").value_or("");
    // The launched program runs on its own; its note comes when it has run.
    const auto noted = [&] {
      const std::string text = read_file(record);
      return std::count(text.begin(), text.end(), '\n') >= 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + test::bound(30s);
    while (!noted() && std::chrono::steady_clock::now() < deadline) ::usleep(10 * 1000);
    EXPECT_EQ(read_file(record), path.string() + "\n0\n");
  }
  ::unsetenv("OV_AUTOSTART_RECORD");
}

TEST_F(SystemCommands, TheEntryIsReadOnlyAsARegularFileOfBoundedSize) {
  const fs::path folder = entry().parent_path();
  fs::create_directories(folder);
  const fs::path elsewhere = home_ / "elsewhere.desktop";
  std::ofstream(elsewhere) << "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
  const std::string elsewhere_text = read_file(elsewhere);

  // A link in the entry's place is not followed, and enabling replaces the
  // link itself, leaving its target alone.
  fs::create_symlink(elsewhere, entry());
  EXPECT_EQ(outcome("autostart_get"), rejected(entry().string() + " is a symbolic link"));
  EXPECT_EQ(outcome("autostart_set", R"({"enabled":true})"), kNull);
  EXPECT_FALSE(fs::is_symlink(entry()));
  EXPECT_EQ(read_file(elsewhere), elsewhere_text);
  EXPECT_EQ(outcome("autostart_get"), kTrue);
  fs::remove(entry());

  // Neither a FIFO (which would block a plain read) nor a folder.
  ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0);
  EXPECT_EQ(outcome("autostart_get"), rejected(entry().string() + " is not a regular file"));
  fs::remove(entry());
  fs::create_directory(entry());
  EXPECT_EQ(outcome("autostart_get"), rejected(entry().string() + " is not a regular file"));
  fs::remove(entry());

  // 64 KiB is the most an entry may hold.
  std::string big = "[Desktop Entry]\nType=Application\n";
  big.resize(64 * 1024, '#');
  std::ofstream(entry(), std::ios::binary) << big;
  EXPECT_EQ(outcome("autostart_get"), kTrue);
  std::ofstream(entry(), std::ios::binary | std::ios::app) << "#";
  EXPECT_EQ(outcome("autostart_get"), rejected(entry().string() + " is larger than 64 KiB"));
}

// ---- Game detection over real processes ---------------------------------------

// A process of this test that sleeps until it is stopped: `program` started
// with `argv0` as its first argument, as this test's user or as `user`.
class Sleeper {
 public:
  Sleeper(const fs::path& program, const std::string& argv0,
          std::optional<unsigned> user = std::nullopt) {
    std::string first = argv0;
    std::string seconds = "600";
    char* argv[] = {first.data(), seconds.data(), nullptr};
    int error = 0;
    if (user) {
      pid_ = test::spawn_as_user(*user, program.c_str(), argv);
      error = pid_ < 0 ? errno : 0;
    } else {
      error = ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ);
    }
    EXPECT_EQ(error, 0) << program << ": " << std::strerror(error);
    if (error != 0) {
      pid_ = -1;
      return;
    }
    // glibc's posix_spawn returns once the child's execve has let go of the
    // parent's memory, which is before the kernel records where the new
    // command line lies: until then /proc shows an empty one.
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    const std::string expected = first + '\0' + seconds + '\0';
    const auto deadline = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(2));
    while (read_file(cmdline) != expected && std::chrono::steady_clock::now() < deadline)
      ::usleep(1000);
    EXPECT_EQ(read_file(cmdline), expected) << "the sleeper's command line";
  }
  ~Sleeper() { stop(); }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(SystemCommands, DetectsTheFirstTableGameAmongTheRunningProcesses) {
  const test::GameProcessesLock games_lock;
  const fs::path sleep = "/bin/sleep";
  // Copies of a small program under a game's file name; each is started
  // with a first argument that names no game, so only its executable counts.
  const auto copy = [&](const std::string& name) {
    const fs::path path = home_ / "games" / name;
    fs::create_directories(path.parent_path());
    fs::copy_file(sleep, path, fs::copy_options::overwrite_existing);
    return path;
  };
  const fs::path cs2 = copy("cs2.exe");
  const fs::path overwatch = copy("OVERWATCH.EXE");
  const fs::path odd = copy("cs2.exe \xFF odd");

  struct Start {
    fs::path program;
    std::string argv0;
    std::optional<unsigned> user = std::nullopt;  // this test's when none
  };
  const std::string kCs2 = R"({"ok":{"gameId":"730","gameName":"Counter-Strike 2"}})";
  const std::string kDota = R"({"ok":{"gameId":"570","gameName":"Dota 2"}})";
  struct Case {
    const char* what;
    std::vector<Start> starts;
    std::string answer;
  };
  const Case cases[] = {
      {"nothing of ours runs", {}, kNull},
      {"an executable named cs2.exe", {{cs2, "sleeper"}}, kCs2},
      {"a Windows path as the first argument", {{sleep, "C:\\Games\\Dota2.exe"}}, kDota},
      {"a name in capitals, a game without an id",
       {{overwatch, "ow"}},
       R"({"ok":{"gameId":"","gameName":"Overwatch 2"}})"},
      {"a name with spaces under a Wine drive",
       {{sleep, "Z:\\Riot Games\\League of Legends\\League of Legends.exe"}},
       R"({"ok":{"gameId":"","gameName":"League of Legends"}})"},
      {"two games: the first row wins", {{sleep, "C:\\Games\\Dota2.exe"}, {cs2, "sleeper"}}, kCs2},
      {"two games started the other way round",
       {{cs2, "sleeper"}, {sleep, "/opt/games/dota2.exe"}},
       kCs2},
      {"the same game twice, and a name that is no game",
       {{sleep, "cs2.exe"}, {sleep, "CS2.exe"}, {sleep, "steam.exe"}},
       kCs2},
      {"near misses and bytes that are no UTF-8",
       {{sleep,
         "\xFF"
         "cs2.exe"},
        {sleep, "cs2.exe\xFF"},
        {sleep, "cs2.exe "},
        {sleep, "cs2.exe.bak"},
        {sleep, "xcs2.exe"},
        {sleep, "C:\\Games\\cs2.exe\\"},
        {sleep, "cs2.exe/"},
        {sleep, "\xC3\x87S2.EXE"},
        {sleep, std::string(5000, 'a') + "\\cs2.exe"},
        {odd, "\x01\x7F\n"}},
       kNull},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (::geteuid() == 0) {
    // Another user's game is not the user's: it neither counts alone nor
    // beats a game of the user's own that comes later in the table.
    all.push_back({"another user's game", {{sleep, "C:\\Games\\cs2.exe", test::kNobody}}, kNull});
    all.push_back({"another user's game beside one of ours",
                   {{sleep, "C:\\Games\\cs2.exe", test::kNobody}, {sleep, "C:\\Games\\Dota2.exe"}},
                   kDota});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Sleeper>> running;
    for (const Start& start : c.starts) {
      running.push_back(std::make_unique<Sleeper>(start.program, start.argv0, start.user));
    }
    EXPECT_EQ(outcome("gaming_detect_game"), c.answer);
    running.clear();
    EXPECT_EQ(outcome("gaming_detect_game"), kNull) << "after they ended";
  }
}

}  // namespace
}  // namespace ov::commands

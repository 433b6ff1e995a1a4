// The real program in the settings a new user meets: no display at all, a
// server origin or proxy that is none, a HOME that names no folder, a data
// folder that cannot keep files, no Secret Service, a small screen, and
// another GDK_SCALE between two runs.
// Each start runs the program of this build with a home and a session bus of
// the test's own (a bus that starts no service, so no Secret Service either,
// unless a test says otherwise) and reads what it wrote on the standard
// error stream.
#include <gio/gio.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/gtk/support.h"
#include "tests/gtk/x11_close.h"

namespace {

namespace fs = std::filesystem;
using ov::gtk_test::pump_until;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A mount namespace of this test process alone (tests run as root), for
// file systems of the tests' own: nobody else sees them.
const bool kOwnMounts = [] {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// Changes of the environment for one start: a value, or nullopt to unset.
using Environment = std::map<std::string, std::optional<std::string>>;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    const char* program = std::getenv("OV_REAL_CLIENT");
    if (program == nullptr || !fs::exists(program))
      GTEST_SKIP() << "OV_REAL_CLIENT names no program";
    program_ = program;
    char pattern[] = "/tmp/ov-program-test.XXXXXX";
    home_ = ::mkdtemp(pattern);
    for (const char* sub : {"data", "config", "cache", "run"}) fs::create_directories(home_ / sub);
    fs::permissions(home_ / "run", fs::perms::owner_all);
    bus_ = std::make_unique<ov::gtk_test::PrivateBus>(home_ / "bus");
    ASSERT_FALSE(bus_->address().empty()) << "the test's bus did not start";
  }

  void TearDown() override {
    stop();
    bus_.reset();
    for (const auto& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
    if (!home_.empty()) {
      std::error_code ec;
      fs::remove_all(home_, ec);
    }
  }

  fs::path data_dir() const { return home_ / "data" / "app.orvella.desktop"; }

  // Starts the program; its standard error goes to a file of the test's.
  void start(const Environment& changes = {}) {
    stop();
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    Environment env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                       {"XDG_DATA_HOME", (home_ / "data").string()},
                       {"XDG_CONFIG_HOME", (home_ / "config").string()},
                       {"XDG_CACHE_HOME", (home_ / "cache").string()},
                       {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
    if (display_) env["DISPLAY"] = display_->name();
    for (const auto& [name, value] : changes) env[name] = value;
    for (const auto& [name, value] : env) {
      if (value) {
        g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
      } else {
        g_subprocess_launcher_unsetenv(launcher, name.c_str());
      }
    }
    display_name_ = env["DISPLAY"].value_or("");
    ++starts_;
    stderr_ = home_ / ("stderr." + std::to_string(starts_));
    g_subprocess_launcher_set_stderr_file_path(launcher, stderr_.c_str());
    if (!cwd_.empty()) g_subprocess_launcher_set_cwd(launcher, cwd_.c_str());
    if (uid_) {
      g_subprocess_launcher_set_child_setup(
          launcher,
          [](gpointer data) {
            const auto id = *static_cast<uid_t*>(data);
            if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) _exit(127);
          },
          &*uid_, nullptr);
    }
    GError* error = nullptr;
    client_ = g_subprocess_launcher_spawn(launcher, &error, program_.c_str(), nullptr);
    g_object_unref(launcher);
    ASSERT_NE(client_, nullptr) << error->message;
    pid_ = std::stol(g_subprocess_get_identifier(client_));
    exited_ = false;
    g_subprocess_wait_async(
        client_, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &exited_);
  }

  bool window_shown() {
    return pump_until(
               [&] {
                 return exited_ || ov::gtk_test::viewable_by_title("Orvella", pid_, display_name_);
               },
               std::chrono::seconds(60)) &&
           !exited_;
  }

  // The main window's geometry once it is `expected` and has stayed so for
  // ten looks a tenth of a second apart; after the bound, the last one seen.
  std::optional<ov::gtk_test::WindowGeometry> geometry_once(
      const ov::gtk_test::WindowGeometry& expected) {
    std::optional<ov::gtk_test::WindowGeometry> last;
    int same = 0;
    pump_until(
        [&] {
          last = ov::gtk_test::window_geometry_by_title("Orvella", pid_, display_name_);
          const bool there = last && last->x == expected.x && last->y == expected.y &&
                             last->width == expected.width && last->height == expected.height;
          same = there ? same + 1 : 0;
          if (same < 10) ov::gtk_test::pump_for(std::chrono::milliseconds(100));
          return same >= 10;
        },
        std::chrono::seconds(30));
    return last;
  }

  // Closes the main window as a window manager does: without a tray host
  // that quits the program with exit code 0, the window state saved.
  void close_and_expect_zero() {
    ASSERT_TRUE(ov::gtk_test::request_close_by_title("Orvella", pid_, display_name_));
    ASSERT_TRUE(pump_until([&] { return exited_; }, std::chrono::seconds(30))) << errors();
    ASSERT_TRUE(g_subprocess_get_if_exited(client_)) << errors();
    EXPECT_EQ(g_subprocess_get_exit_status(client_), 0) << errors();
  }

  // Waits for the program to end on its own; its exit code.
  std::optional<int> exit_code() {
    if (!pump_until([&] { return exited_; }, std::chrono::seconds(60))) return std::nullopt;
    if (!g_subprocess_get_if_exited(client_)) return -g_subprocess_get_term_sig(client_);
    return g_subprocess_get_exit_status(client_);
  }

  void stop() {
    if (client_ == nullptr) return;
    if (!exited_) g_subprocess_force_exit(client_);
    pump_until([&] { return exited_; }, std::chrono::seconds(10));
    g_object_unref(client_);
    client_ = nullptr;
  }

  std::string errors() const { return read_text(stderr_); }

  // Waits until the standard error stream holds `piece` (a save that fails
  // says so when it is tried).
  bool said(const std::string& piece) {
    return pump_until([&] { return errors().find(piece) != std::string::npos; },
                      std::chrono::seconds(30));
  }

  void use_display(const std::string& screen) {
    display_ = std::make_unique<ov::gtk_test::PrivateDisplay>(screen);
    ASSERT_FALSE(display_->name().empty()) << "the test's X display did not start";
  }

  // A tmpfs of `size` at `where`, made read-only after `fill` ran in it.
  void mount_tmpfs(const fs::path& where, const std::string& size, bool read_only,
                   const std::function<void()>& fill) {
    ASSERT_TRUE(kOwnMounts) << "no mount namespace of our own (needs root)";
    fs::create_directories(where);
    ASSERT_EQ(::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0)
        << std::strerror(errno);
    mounts_.push_back(where);
    fill();
    if (read_only) {
      ASSERT_EQ(::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
    }
  }

  std::string program_;
  fs::path home_;
  fs::path cwd_;              // the program's working folder; empty: the test's
  std::optional<uid_t> uid_;  // the user (and group) the program runs as; nullopt: the test's
  std::unique_ptr<ov::gtk_test::PrivateBus> bus_;
  std::unique_ptr<ov::gtk_test::PrivateDisplay> display_;
  std::string display_name_;
  std::vector<fs::path> mounts_;
  GSubprocess* client_ = nullptr;
  long pid_ = 0;
  bool exited_ = false;
  int starts_ = 0;
  fs::path stderr_;
};

// ---- No display -----------------------------------------------------------------

// A display number no X server listens on.
std::string dead_display() {
  for (int n = 4242; n < 5242; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(socket) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
  }
  return ":4242";
}

// Missing a display is the user's setting: one line naming what was tried,
// exit code 1, no panic report, no source location, no crash record.
TEST_F(Program, WithoutADisplayItEndsWithOneLineAndExitCodeOne) {
  const std::string dead = dead_display();
  struct Case {
    const char* name;
    Environment env;
    std::string names;  // what the line must name
  };
  const Case cases[] = {
      {"DISPLAY unset",
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
       ": DISPLAY is not set"},
      {"a dead display",
       {{"DISPLAY", dead}, {"WAYLAND_DISPLAY", std::nullopt}},
       " '" + dead + "' of DISPLAY: no X server answers there (DISPLAY may be unset or wrong)"},
      {"WAYLAND_DISPLAY only",
       {{"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", "wayland-ov-none"},
        {"GDK_BACKEND", std::nullopt}},
       ": DISPLAY is not set; the Wayland display 'wayland-ov-none' of WAYLAND_DISPLAY did not "
       "open either"},
      {"WAYLAND_DISPLAY only, GDK_BACKEND=x11",
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-ov-none"}, {"GDK_BACKEND", "x11"}},
       ": DISPLAY is not set; the Wayland display 'wayland-ov-none' is not tried "
       "(GDK_BACKEND=x11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.env);
    const std::optional<int> code = exit_code();
    const std::string err = errors();
    ASSERT_TRUE(code.has_value()) << "the program did not end; stderr:\n" << err;
    EXPECT_EQ(*code, 1) << err;
    EXPECT_EQ(err, "error while running Orvella desktop: cannot open the display" + c.names + "\n");
    EXPECT_EQ(err.find("panicked"), std::string::npos);
    EXPECT_EQ(err.find(".cpp"), std::string::npos) << "a source location: " << err;
    EXPECT_FALSE(fs::exists(data_dir() / "client_crashes.log"));
  }
}

// ---- Messages -------------------------------------------------------------------

// OV_SERVER that is no origin: one line, as OV_PROXY's, and the client runs.
TEST_F(Program, AServerOriginThatIsNoneIsRefusedWithOneLine) {
  start({{"OV_SERVER", "not a url at all"}});
  ASSERT_TRUE(window_shown()) << errors();
  const std::string err = errors();
  const std::string head = "OV_SERVER ignored (invalid URL 'not a url at all'): ";
  EXPECT_EQ(count_of(err, head), 1u) << err;
  EXPECT_NE(err.find("; the page talks to https://"), std::string::npos) << err;
  close_and_expect_zero();
  EXPECT_EQ(count_of(errors(), "OV_SERVER"), 1u) << errors();
}

// A value that is not UTF-8, a proxy URL that is more than host and port or
// has port 0, and an origin with a password behind "https:\\\\" or before an
// empty host: each one line, the password never, and the client runs
// (without the proxy, on the build's origin).
TEST_F(Program, EachBadServerOrProxyValueIsSaidInOneLine) {
  const std::string bytes = "http://\xFF\xFE.example";
  const std::string not_utf8 =
      "(not UTF-8 'http://\\xFF\\xFE.example'): the value holds bytes that "
      "are not UTF-8 (shown as \\xHH)";
  struct Case {
    Environment env;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{{"OV_SERVER", bytes}, {"OV_PROXY", "http://127.0.0.1:9/path"}},
       {"OV_SERVER ignored " + not_utf8 + "; the page talks to https://",
        "OV_PROXY ignored (unusable proxy 'http://127.0.0.1:9/path'): a proxy URL has no path, "
        "query or fragment\n"}},
      {{{"OV_SERVER", "https:\\\\alice:hunter2@api.example"}, {"OV_PROXY", bytes}},
       {"OV_SERVER ignored (unusable origin 'https:\\\\***@api.example'): a server origin has no "
        "user name or password; the page talks to https://",
        "OV_PROXY ignored " + not_utf8 + "\n"}},
      // A port the web view cannot use: the main window could not be made.
      {{{"OV_SERVER", "https://alice:hunter2@"}, {"OV_PROXY", "http://127.0.0.1:0"}},
       {"OV_SERVER ignored (invalid URL 'https://***@'): empty host; the page talks to https://",
        "OV_PROXY ignored (unusable proxy 'http://127.0.0.1:0'): a proxy's port is 1 to 65535\n"}},
  };
  for (const auto& c : cases) {
    start(c.env);
    ASSERT_TRUE(window_shown()) << errors();
    for (const auto& line : c.lines) EXPECT_TRUE(said(line)) << line << "\n" << errors();
    close_and_expect_zero();
    const std::string err = errors();
    for (const auto& line : c.lines) EXPECT_EQ(count_of(err, line), 1u) << line << "\n" << err;
    EXPECT_EQ(count_of(err, "OV_SERVER"), 1u) << err;
    EXPECT_EQ(count_of(err, "OV_PROXY"), 1u) << err;
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  }
}

// HOME set but empty or relative names no folder: the client takes the
// user database's home, as for an unset HOME, says so once and keeps its
// folders there, nothing in the folder it was started from. The home is a
// folder of the test's own mounted over this user's (in the test's own
// mount namespace).
TEST_F(Program, AHomeThatNamesNoFolderIsTheUserDatabasesHome) {
  ASSERT_TRUE(kOwnMounts) << "no mount namespace of our own (needs root)";
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_TRUE(user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/');
  const std::string database_home = user->pw_dir;
  const fs::path own_home = home_ / "database-home";
  fs::create_directories(own_home);
  ASSERT_EQ(::mount(own_home.c_str(), database_home.c_str(), nullptr, MS_BIND, nullptr), 0)
      << database_home << ": " << std::strerror(errno);
  mounts_.push_back(database_home);
  cwd_ = home_ / "started-here";
  for (const char* value : {"", "relative/home"}) {
    SCOPED_TRACE(std::string("HOME='") + value + "'");
    fs::remove_all(cwd_);
    fs::create_directories(cwd_);
    const std::string line = std::string("HOME ignored (not an absolute path '") + value +
                             "'): the client's folders go under " + database_home + ", user " +
                             std::to_string(::getuid()) + "'s home folder in the user database\n";
    start({{"HOME", std::string(value)},
           {"XDG_DATA_HOME", std::nullopt},
           {"XDG_CACHE_HOME", std::nullopt},
           {"XDG_CONFIG_HOME", std::nullopt}});
    ASSERT_TRUE(window_shown()) << errors();
    close_and_expect_zero();
    EXPECT_EQ(count_of(errors(), line), 1u) << errors();
    EXPECT_EQ(count_of(errors(), "HOME"), 1u) << errors();
    EXPECT_TRUE(fs::is_empty(cwd_)) << "something was made in the folder the client started in";
    EXPECT_TRUE(fs::exists(own_home / ".local/share/app.orvella.desktop/.window-state.json"));
  }
}

// A HOME that names no folder, for a user the user database does not know:
// one line, exit code 1, nothing made anywhere.
TEST_F(Program, AHomeThatNamesNoFolderOfAUserWithoutOneEndsWithOneLine) {
  uid_t unknown = 54321;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  uid_ = unknown;
  // The user may pass into the test's folder to start in it.
  fs::permissions(home_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  cwd_ = home_ / "started-here";
  fs::create_directories(cwd_);
  fs::permissions(cwd_, fs::perms::all);
  start({{"HOME", ""}});
  const std::optional<int> code = exit_code();
  ASSERT_TRUE(code.has_value()) << errors();
  EXPECT_EQ(*code, 1) << errors();
  EXPECT_EQ(errors(),
            "error while running Orvella desktop: HOME ('') is not an absolute path and the user "
            "database gives user " +
                std::to_string(unknown) + " no home folder: set HOME to your home folder\n");
  EXPECT_TRUE(fs::is_empty(cwd_));
  EXPECT_TRUE(fs::is_empty(home_ / "data"));
}

// Without any Secret Service the session cannot outlive the run: said once
// at start-up. With one (the session's gnome-keyring) nothing is said.
TEST_F(Program, WithoutASecretServiceItSaysOnceThatTheSessionCannotBeKept) {
  const std::string line = "web session cannot be kept: no credential store answers (";
  start();
  ASSERT_TRUE(window_shown()) << errors();
  ASSERT_TRUE(said(line)) << errors();
  close_and_expect_zero();
  EXPECT_EQ(count_of(errors(), line), 1u) << errors();
  EXPECT_EQ(count_of(errors(), "a sign-in lasts until the client quits\n"), 1u) << errors();

  const char* session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (session_bus == nullptr) GTEST_SKIP() << "no session bus with a Secret Service";
  start({{"DBUS_SESSION_BUS_ADDRESS", std::string(session_bus)}});
  ASSERT_TRUE(window_shown()) << errors();
  close_and_expect_zero();
  EXPECT_EQ(count_of(errors(), "web session"), 0u) << errors();
}

// A data folder that cannot keep files: one line per cause and file (the
// window state, the crash journal, the web storage), however many saves
// fail; the client runs, quits with 0 and loses nothing that was stored.
TEST_F(Program, ADataFolderThatCannotKeepFilesIsSaidOncePerCauseAndFile) {
  const std::string kept_state =
      R"({"main": {"width": 900, "height": 600, "x": 10, "y": 10, "maximized": false, )"
      R"("visible": true, "decorated": true, "fullscreen": false}})";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::vector<std::string> lines;   // each said exactly once
    std::vector<std::string> silent;  // never said
    std::function<void()> check;      // what was stored is still there
  };
  const fs::path data = data_dir();
  const std::string state = (data / ".window-state.json").string();
  const std::string journal = (data / "client_crashes.log").string();
  const std::string web = (data / "webview").string();
  const Case cases[] = {
      {"a file in place of the data folder",
       [&] { write_text(data, "not a folder"); },
       {"crash journal not kept: " + data.string() + ": ",
        "window state not restored: " + state + ": ", "web storage not kept: " + web + ": "},
       {"window state not saved"},
       [&] { EXPECT_EQ(read_text(data), "not a folder"); }},
      {"a read-only data folder",
       [&] {
         mount_tmpfs(home_ / "data", "4m", true,
                     [&] { write_text(data / ".window-state.json", kept_state); });
       },
       {"crash journal not kept: " + data.string() + ": Read-only file system",
        "window state not saved: " + state + ": Read-only file system",
        "web storage not kept: " + web + ": Read-only file system"},
       {"window state not restored"},
       [&] { EXPECT_EQ(read_text(data / ".window-state.json"), kept_state); }},
      {"a full data folder",
       [&] {
         mount_tmpfs(home_ / "data", "1m", false, [&] {
           write_text(data / ".window-state.json", kept_state);
           fs::create_directories(data / "webview");
           std::ofstream filler(home_ / "data" / "filler", std::ios::binary);
           const std::string block(64 * 1024, 'x');
           while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
                  filler.flush()) {
           }
         });
       },
       {"crash journal not kept: " + data.string() + ": No space left on device",
        "window state not saved: " + state + ": ",
        "web storage not saved: " + web + ": No space left on device"},
       {"window state not restored", "web storage not kept"},
       [&] { EXPECT_EQ(read_text(data / ".window-state.json"), kept_state); }},
      {"a folder in place of the window-state file",
       [&] {
         fs::create_directories(data / ".window-state.json" / "inside");
         write_text(data / ".window-state.json" / "inside" / "note", "kept");
       },
       {"window state not restored: " + state + ": not a regular file"},
       {"window state not saved", "crash journal not kept", "web storage"},
       [&] { EXPECT_EQ(read_text(data / ".window-state.json" / "inside" / "note"), "kept"); }},
      {"a journal of one run without a line feed",
       [&] { write_text(data / "client_crashes.log", std::string(4096, '\xFF')); },
       {journal + " cannot be used (one run of 4096 bytes without a line feed): moved to " +
        journal + ".bad"},
       {"window state not", "crash journal not kept", "web storage"},
       [&] { EXPECT_EQ(read_text(journal + ".bad"), std::string(4096, '\xFF')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
    mounts_.clear();
    std::error_code ec;
    fs::remove_all(home_ / "data", ec);
    fs::create_directories(home_ / "data");
    c.plant();
    if (HasFatalFailure()) return;
    start();
    ASSERT_TRUE(window_shown()) << errors();
    for (const auto& line : c.lines) EXPECT_TRUE(said(line)) << line << "\n" << errors();
    // Saves come with every move and resize, and at the exit.
    close_and_expect_zero();
    const std::string err = errors();
    for (const auto& line : c.lines) EXPECT_EQ(count_of(err, line), 1u) << line << "\n" << err;
    for (const auto& word : {"window state not saved", "window state not restored",
                             "crash journal not kept", "web storage not"}) {
      EXPECT_LE(count_of(err, word), 1u) << word << "\n" << err;
    }
    for (const auto& word : c.silent) EXPECT_EQ(count_of(err, word), 0u) << word << "\n" << err;
    c.check();
  }
}

// ---- Window geometry ------------------------------------------------------------

// The main window opens inside the screen, whatever size it would have: the
// default one on a screen smaller than it, a saved one larger than the
// screen it now opens on (no window manager here: the frame is the window).
TEST_F(Program, TheMainWindowOpensWithinTheScreen) {
  struct Case {
    const char* name;
    std::string screen;
    int width, height;  // of the screen
    std::optional<std::string> saved;
    ov::gtk_test::WindowGeometry expected;
  };
  const std::string physical = R"(, "unit": "physical")";
  auto saved = [&](int w, int h, int x, int y) {
    return R"({"main": {"width": )" + std::to_string(w) + R"(, "height": )" + std::to_string(h) +
           R"(, "x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + physical +
           R"(, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  };
  const Case cases[] = {
      {"the default size on 1280 x 800",
       "1280x800x24",
       1280,
       800,
       std::nullopt,
       {128, 40, 1024, 720}},
      {"the default size on 800 x 600", "800x600x24", 800, 600, std::nullopt, {0, 0, 800, 600}},
      {"a saved 1278 x 960 on 1280 x 800",
       "1280x800x24",
       1280,
       800,
       saved(1278, 960, 1, 1),
       {1, 0, 1278, 800}},
      {"a saved size larger than 1280 x 800 at its bottom right",
       "1280x800x24",
       1280,
       800,
       saved(1900, 1000, 700, 500),
       {0, 0, 1280, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_display(c.screen);
    std::error_code ec;
    fs::remove_all(data_dir(), ec);
    if (c.saved) write_text(data_dir() / ".window-state.json", *c.saved);
    start();
    ASSERT_TRUE(window_shown()) << errors();
    auto geometry = geometry_once(c.expected);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_GE(geometry->x, 0);
    EXPECT_GE(geometry->y, 0);
    EXPECT_LE(geometry->x + geometry->width, c.width) << geometry->width;
    EXPECT_LE(geometry->y + geometry->height, c.height) << geometry->height;
    EXPECT_EQ(geometry->x, c.expected.x);
    EXPECT_EQ(geometry->y, c.expected.y);
    EXPECT_EQ(geometry->width, c.expected.width);
    EXPECT_EQ(geometry->height, c.expected.height);
    close_and_expect_zero();
  }
}

// One unit whatever GDK_SCALE is: a window saved by a run at scale 2 comes
// back at scale 1 as large and where it was on the screen, and that run
// saves the same geometry again.
TEST_F(Program, GeometryIsSavedInOneUnitWhateverTheScale) {
  use_display("1920x1080x24");
  const std::string start_state =
      R"({"main": {"width": 1600, "height": 1000, "x": 100, "y": 40, "unit": "physical", )"
      R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  write_text(data_dir() / ".window-state.json", start_state);
  std::optional<std::string> previous;
  for (const char* scale : {"2", "1", "2"}) {
    SCOPED_TRACE(std::string("GDK_SCALE=") + scale);
    start({{"GDK_SCALE", std::string(scale)}});
    ASSERT_TRUE(window_shown()) << errors();
    auto geometry = geometry_once({100, 40, 1600, 1000});
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->x, 100);
    EXPECT_EQ(geometry->y, 40);
    EXPECT_EQ(geometry->width, 1600);
    EXPECT_EQ(geometry->height, 1000);
    close_and_expect_zero();
    const std::string text = read_text(data_dir() / ".window-state.json");
    EXPECT_NE(text.find("\"width\": 1600"), std::string::npos) << text;
    EXPECT_NE(text.find("\"height\": 1000"), std::string::npos) << text;
    EXPECT_NE(text.find("\"x\": 100"), std::string::npos) << text;
    EXPECT_NE(text.find("\"y\": 40"), std::string::npos) << text;
    if (previous) {
      EXPECT_EQ(text, *previous);
    }
    previous = text;
  }
}

}  // namespace

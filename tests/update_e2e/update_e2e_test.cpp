// Self-update end to end, with the real program of this build.
//
// The packaging step (scripts/package.sh, signing with the build tree's own
// key) makes the package; the test unpacks it where a user would (its one
// folder beside files of the user's own) and starts that program. A second
// test runs the program from the build tree itself, which no package made:
// its update is refused before any download, and the card offers the
// download page instead. Inside this test's own network and mount namespaces
// the service's production host name resolves to 127.0.0.1 (a hosts file
// bound over /etc/hosts), where a local HTTPS server with a certificate from
// the test's own CA (a CA bundle bound over the system's, so the web view's
// TLS and libcurl both trust it) serves the page's manifest, the native
// release document and the package. The page shows the card in the real web
// view; a click (xdotool) on "Обновить сейчас" installs the newer package;
// the client restarts from the swapped folder; the web session stored
// before the update is the new start's seed.
//
// Nothing in the program knows it is tested: no switch, no other key than
// the build's, no other host than the production one.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "config/build_settings.h"
#include "platform/updater.h"
#include "src/lib/services/session.h"
#include "tests/bound.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/gtk/support.h"
#include "tests/updater/support.h"

extern char** environ;

namespace ov {
namespace {

using namespace std::chrono_literals;
using namespace ov::update_test;

// Network and mount namespaces of this test process alone (tests run as
// root): the bound files and the route below are seen by nobody else.
const bool kOwnNamespaces = [] {
  return ::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

constexpr const char* kManifestPath = "/v1/client/updates/linux/x86_64";
constexpr const char* kArtifactPath = "/v1/client/updates/artifact/orvella-desktop-1.0.1.tar.gz";

// Waits for `done`, for at most the tests' bound of `timeout`.
template <class Pred>
bool eventually(Pred done, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + test::bound(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void bind_file(const fs::path& source, const fs::path& target) {
  ASSERT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
      << "cannot bind " << source << " over " << target << ": " << std::strerror(errno);
}

std::size_t requests_with(const UpdateServer& server, const std::string& path,
                          const std::string& query_part) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) {
    if (r["method"] == "GET" && r["path"] == path &&
        r["query"].get<std::string>().find(query_part) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether the readable memory of `pid` holds `needle`. Regions larger than
// 1 GiB (a sanitizer's reserved shadow) are left out.
bool memory_holds(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) {
    if (mem >= 0) ::close(mem);
    return false;
  }
  std::string line;
  std::vector<char> chunk(4 << 20);
  bool found = false;
  while (!found && std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r' ||
        end - start > (1ul << 30)) {
      continue;
    }
    for (unsigned long at = start; at < end && !found;) {
      std::size_t want = std::min<unsigned long>(chunk.size(), end - at);
      ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      found = std::string_view(chunk.data(), static_cast<std::size_t>(got)).find(needle) !=
              std::string_view::npos;
      if (static_cast<std::size_t>(got) <= needle.size()) break;
      at += static_cast<unsigned long>(got) - needle.size();
    }
  }
  ::close(mem);
  return found;
}

// `text` (ASCII) as UTF-16LE, the form a script with non-Latin-1 text takes
// in the web process.
std::string utf16le(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// The live web processes the client started.
std::vector<pid_t> web_processes(pid_t client) {
  std::vector<pid_t> found;
  Ran ps = run({"ps", "-o", "pid=,stat=,comm=", "--ppid", std::to_string(client)});
  std::istringstream lines(ps.output);
  long pid = 0;
  std::string stat, comm;
  while (lines >> pid >> stat >> comm) {
    if (stat[0] != 'Z' && comm.rfind("WebKitWebProces", 0) == 0) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  return found;
}

// The one visible main window of `pid`, and its place on the screen.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> main_window(pid_t pid, const std::string& display) {
  Ran search = run({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--pid",
                    std::to_string(pid), "--name", "^Orvella$"});
  std::istringstream ids(search.output);
  std::string id;
  if (search.status != 0 || !(ids >> id)) return std::nullopt;
  Ran shape = run({"env", "DISPLAY=" + display, "xdotool", "getwindowgeometry", "--shell", id});
  Geometry g;
  std::istringstream lines(shape.output);
  std::string l;
  while (std::getline(lines, l)) {
    if (l.rfind("X=", 0) == 0) g.x = std::stoi(l.substr(2));
    if (l.rfind("Y=", 0) == 0) g.y = std::stoi(l.substr(2));
    if (l.rfind("WIDTH=", 0) == 0) g.width = std::stoi(l.substr(6));
    if (l.rfind("HEIGHT=", 0) == 0) g.height = std::stoi(l.substr(7));
  }
  if (g.width == 0) return std::nullopt;
  return g;
}

// A picture of the screen; whether the card's dark green stands at the
// window's bottom-right corner, inside the card.
bool card_on_screen(const std::string& display, const Geometry& window, const fs::path& png) {
  std::error_code ec;
  fs::remove(png, ec);
  if (run({"env", "DISPLAY=" + display, "import", "-window", "root", png.string()}).status != 0) {
    return false;
  }
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (image == nullptr) return false;
  // In the card's right padding, beside its install button (the card
  // stands 20 px from the window's right and bottom edges, 18 px padding).
  const int x = window.x + window.width - 29;
  const int y = window.y + window.height - 50;
  bool dark_green = false;
  if (x < gdk_pixbuf_get_width(image) && y < gdk_pixbuf_get_height(image)) {
    const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    dark_green = p[0] < 40 && p[1] >= 25 && p[1] < 110 && p[2] < 80 && p[1] > p[0];
  }
  g_object_unref(image);
  return dark_green;
}

void print_screenshot(const fs::path& png, const char* what) {
  std::string bytes = read_file(png);
  std::printf("screenshot of %s: %s\nscreenshot-png-base64: %s\n", what, png.c_str(),
              base64(bytes).c_str());
  std::fflush(stdout);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Client {
 public:
  Client(const fs::path& program, const std::vector<std::string>& env, const fs::path& log) {
    std::vector<std::string> argv = {program.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envs = env;
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, ended with it
    if (::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Client() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::kill(-pid_, SIGKILL);  // web processes left behind
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// What both tests share: this process's namespaces set up once, the test's
// CA trusted by the system's bundle, the service on the production host name
// (port 443) and an X display.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kOwnNamespaces) return;
    // This namespace has only its loopback. A default route into it makes
    // the web view count itself online, and a second address on it makes
    // name look-ups with AI_ADDRCONFIG (GLib's resolver) answer IPv4 at all;
    // nothing can leave.
    ASSERT_EQ(run({"ip", "link", "set", "lo", "up"}).status, 0);
    ASSERT_EQ(run({"ip", "route", "add", "default", "dev", "lo"}).status, 0);
    ASSERT_EQ(run({"ip", "addr", "add", "10.254.0.1/32", "dev", "lo"}).status, 0);
    work_ = new TempDir();
    const fs::path root = work_->path();
    const std::string host(build::kProductionHost);
    certificates_ = new Certificates(make_certificates(root, {host}, {"127.0.0.1"}));
    std::string bundle = read_file("/etc/ssl/certs/ca-certificates.crt");
    write_file(root / "ca-bundle.crt", bundle + "\n" + read_file(certificates_->ca_cert));
    write_file(root / "hosts", read_file("/etc/hosts") + "\n127.0.0.1 " + host + "\n");
    bind_file(root / "hosts", "/etc/hosts");
    if (fs::exists("/etc/ssl/certs/ca-certificates.crt")) {
      bind_file(root / "ca-bundle.crt", "/etc/ssl/certs/ca-certificates.crt");
    }
    server_ = new UpdateServer(*certificates_, root / "server", "127.0.0.1", 443, host);
    display_ = new gtk_test::PrivateDisplay();
    // A client of the display for as long as the tests run: an X server
    // whose last client goes resets itself, and the restart drops the
    // client's own connection for a moment.
    keep_display_ = new gtk_test::ServerProcess(
        {"xprop", "-display", display_->name(), "-root", "-spy", "_NET_ACTIVE_WINDOW"});
  }
  static void TearDownTestSuite() {
    delete keep_display_;
    delete display_;
    delete server_;
    delete certificates_;
    delete work_;
  }

  void SetUp() override {
    OV_REQUIRE_SECRET_SERVICE();
    if (!kOwnNamespaces) GTEST_SKIP() << "no network and mount namespaces of our own (needs root)";
    const char* binary_dir = std::getenv("OV_BINARY_DIR");
    ASSERT_NE(binary_dir, nullptr);
    build_ = binary_dir;
    // The package is signed with the tree's own key, the one the build trusts.
    tree_key_ = build_signer();
    if (!tree_key_) GTEST_SKIP() << "built with a given updater key, whose secret half is not here";
    ASSERT_EQ(tree_key_->pubkey_setting(), build::kUpdaterPubkey);
    ASSERT_EQ(std::string(build::kProductionHost).find(':'), std::string::npos)
        << "a production origin with a port";
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(display_, nullptr);
    ASSERT_EQ(server_->origin(), std::string(build::kProductionOrigin));
    ASSERT_FALSE(display_->name().empty()) << "no X display";
    ASSERT_FALSE(keep_display_->first_line().empty());
    test_ = std::make_unique<TempDir>(work_->path());
    root_ = test_->path();
    server_->clear_routes();
  }

  // The environment of a client of this test: its own XDG folders and
  // temporary folder, the test's display and CA bundle, `extra` added.
  std::vector<std::string> client_env(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      for (const char* drop :
           {"DISPLAY=", "OV_SERVER=", "SSL_CERT_FILE=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=",
            "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "TMPDIR="}) {
        if (entry.rfind(drop, 0) == 0) entry.clear();
      }
      for (const auto& own : extra) {
        if (!entry.empty() &&
            entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1))
          entry.clear();
      }
      if (!entry.empty()) env.push_back(entry);
    }
    for (const char* dir : {"run", "data", "config", "cache", "tmp"}) {
      fs::create_directories(root_ / dir);
    }
    fs::permissions(root_ / "run", fs::perms::owner_all);
    env.push_back("DISPLAY=" + display_->name());
    env.push_back("SSL_CERT_FILE=" + (work_->path() / "ca-bundle.crt").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("TMPDIR=" + (root_ / "tmp").string());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::string client_log() const {
    return "client output:\n" + read_file(root_ / "client.log") + "\nserver log:\n" +
           read_file(work_->path() / "server" / "requests.log");
  }

  // The card in the real web view, at the main window's bottom-right
  // corner; its window.
  std::optional<Geometry> card_shown(const Client& client, const std::string& shot_name) {
    std::optional<Geometry> window;
    EXPECT_TRUE(
        eventually([&] { return (window = main_window(client.pid(), display_->name())); }, 60s));
    if (!window) return std::nullopt;
    const fs::path shot = build_ / "test-logs" / shot_name;
    fs::create_directories(shot.parent_path());
    if (!eventually([&] { return card_on_screen(display_->name(), *window, shot); }, 60s)) {
      ADD_FAILURE() << "no card on screen\n" << client_log();
      return std::nullopt;
    }
    print_screenshot(shot, "the update card in the running client");
    return window;
  }

  // "Обновить сейчас": the right button of the card's action row.
  void click_install(const Geometry& window) {
    const int click_x = window.x + window.width - 20 - 18 - 60;
    const int click_y = window.y + window.height - 20 - 18 - 18;
    ASSERT_EQ(run({"env", "DISPLAY=" + display_->name(), "xdotool", "mousemove", "--sync",
                   std::to_string(click_x), std::to_string(click_y), "click", "1"})
                  .status,
              0);
  }

  static TempDir* work_;
  static Certificates* certificates_;
  static UpdateServer* server_;
  static gtk_test::PrivateDisplay* display_;
  static gtk_test::ServerProcess* keep_display_;
  fs::path build_;
  std::optional<Signer> tree_key_;
  std::unique_ptr<TempDir> test_;
  fs::path root_;
};

TempDir* UpdateEndToEnd::work_ = nullptr;
Certificates* UpdateEndToEnd::certificates_ = nullptr;
UpdateServer* UpdateEndToEnd::server_ = nullptr;
gtk_test::PrivateDisplay* UpdateEndToEnd::display_ = nullptr;
gtk_test::ServerProcess* UpdateEndToEnd::keep_display_ = nullptr;

TEST_F(UpdateEndToEnd, TheReleaseProgramUpdatesItselfFromACardClickAndKeepsTheSession) {
  const fs::path root = root_;
  UpdateServer& server = *server_;

  // The packaging step, for a release of version 1.0.1 of this build's
  // program: the build's folders, its version file saying 1.0.1.
  const fs::path release_build = root / "build-1.0.1";
  fs::create_directories(release_build / "generated" / "version");
  fs::create_symlink(build_ / "bin", release_build / "bin");
  write_file(release_build / "generated" / "version" / "build_version.h",
             "inline constexpr std::string_view kBuildVersion = \"1.0.1\";\n");
  const fs::path package = root / "dist" / "orvella-desktop-1.0.1-linux-x86_64.tar.gz";
  Ran packed =
      run({"env", "SOURCE_DATE_EPOCH=1700000000", (source_dir() / "scripts/package.sh").string(),
           "--build", release_build.string(), "--key", tree_key_->secret_key().string(), "--out",
           package.string()});
  ASSERT_EQ(packed.status, 0) << packed.output;
  // Signed as its version and file name; one folder of its own in the archive.
  const std::string signature = read_file(package.string() + ".minisig");
  EXPECT_NE(signature.find("\ntrusted comment: timestamp:1700000000\tfile:"
                           "orvella-desktop-1.0.1-linux-x86_64.tar.gz\tversion:1.0.1\n"),
            std::string::npos)
      << signature;
  Ran listed = run({"tar", "-tzf", package.string()});
  ASSERT_EQ(listed.status, 0);
  std::istringstream entries(listed.output);
  for (std::string entry; std::getline(entries, entry);) {
    EXPECT_EQ(entry.rfind("orvella-desktop/", 0), 0u) << entry;
  }

  // Unpacked where a user keeps other things.
  const fs::path opt = root / "opt";
  fs::create_directories(opt / "Photos");
  write_file(opt / "notes.txt", "mine");
  write_file(opt / "Photos" / "p1.jpg", "jpeg");
  write_file(opt / "other-tool", "#!/bin/sh\n", fs::perms(0755));
  ASSERT_EQ(run({"tar", "-xzf", package.string(), "-C", opt.string()}).status, 0);
  const fs::path install = opt / "orvella-desktop";
  const fs::path program = install / "orvella-desktop";
  const ino_t old_program = inode_of(program);
  const ino_t old_folder = inode_of(install);
  // What a killed update left: a staging folder and a download; and a
  // folder of that form that is not the client's own.
  fs::create_directories(opt / ".orvella-desktop.update-K1lled" / "tdlib");
  write_file(opt / ".orvella-desktop.update-K1lled" / "tdlib" / "libtdjson.so", "half");
  mark_as_package(opt / ".orvella-desktop.update-K1lled");  // the list an unpacking writes
  fs::create_directories(root / "tmp" / "ov-update-K1lled");
  write_file(root / "tmp" / "ov-update-K1lled" / "package.tar.gz", "partial");
  fs::create_directories(opt / ".orvella-desktop.update-theirs");
  write_file(opt / ".orvella-desktop.update-theirs" / "theirs", "x");
  ASSERT_EQ(::chown((opt / ".orvella-desktop.update-theirs").c_str(), 65534, 65534), 0);

  // The service: the page's manifest and the native release document are one
  // document here (both read it), the package its artifact.
  const std::string artifact = server.origin() + kArtifactPath;
  json release = {{"version", "1.0.1"},
                  {"notes", "Обновление для теста: быстрее и надёжнее."},
                  {"url", artifact},
                  {"signature", base64(signature)}};
  server.route(kManifestPath, {{"body", release.dump()}, {"type", "application/json"}});
  server.route(kArtifactPath, {{"file", package.string()}});

  // The web session the page stored before the update.
  std::random_device random;
  const std::string session = "ov-update-e2e-" + std::to_string(::getpid()) + "-" +
                              std::to_string(random()) + std::to_string(random());
  ASSERT_TRUE(keyring_set(session).ok());

  Client client(program, client_env(), root / "client.log");
  ASSERT_GT(client.pid(), 0);

  // The start removes what the killed update left, and nothing else.
  ASSERT_TRUE(eventually(
      [&] {
        return !fs::exists(opt / ".orvella-desktop.update-K1lled") &&
               !fs::exists(root / "tmp" / "ov-update-K1lled");
      },
      120s))
      << client_log();

  // The page asks the manifest, the native updater the release document.
  ASSERT_TRUE(eventually([&] { return requests_with(server, kManifestPath, "probe=") >= 1; }, 120s))
      << client_log();
  ASSERT_TRUE(eventually(
      [&] { return requests_with(server, kManifestPath, "bundle_type=tarball") >= 1; }, 120s))
      << client_log();

  std::optional<Geometry> window = card_shown(client, "update-e2e-card.png");
  ASSERT_TRUE(window.has_value());
  click_install(*window);

  // The download, the swap, the restart: the same process id runs the
  // program of the new folder.
  ASSERT_TRUE(eventually([&] { return requests_with(server, kArtifactPath, "") >= 1; }, 120s))
      << client_log();
  ASSERT_TRUE(eventually(
      [&] {
        return inode_of(install) != old_folder &&
               inode_of(fs::path("/proc") / std::to_string(client.pid()) / "exe") ==
                   inode_of(program);
      },
      180s))
      << client_log();
  EXPECT_NE(inode_of(program), old_program);
  EXPECT_TRUE(client.running()) << client_log();
  // Everything beside the install as it was; the download gone.
  EXPECT_EQ(names_in(opt),
            (std::vector<std::string>{".orvella-desktop.update-theirs", "Photos", "notes.txt",
                                      "orvella-desktop", "other-tool"}));
  EXPECT_EQ(read_file(opt / "notes.txt"), "mine");
  EXPECT_EQ(read_file(opt / "Photos" / "p1.jpg"), "jpeg");
  EXPECT_EQ(read_file(opt / ".orvella-desktop.update-theirs" / "theirs"), "x");
  EXPECT_EQ(read_file(install / "bundle-type"), "tarball\n");
  EXPECT_EQ(read_file(install / "installed-files").rfind("orvella-desktop installed files 1\n", 0),
            0u);

  // The new start loads its page and checks again ...
  ASSERT_TRUE(eventually([&] { return requests_with(server, kManifestPath, "probe=") >= 2; }, 120s))
      << client_log() << (client.running() ? "the client runs" : "the client has ended");
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  // ... with the stored session as its seed.
  // The page's bridge of the new start, in its web process, reads the seed.
  EXPECT_EQ(read_session_seed(), session_seed_of(session));
  const std::string seed_line = "const sessionSeed = " + session_seed_of(session) + ";";
  bool seeded = false;
  ASSERT_TRUE(eventually(
      [&] {
        for (pid_t web : web_processes(client.pid())) {
          if (memory_holds(web, utf16le(seed_line)) || memory_holds(web, seed_line)) seeded = true;
        }
        return seeded;
      },
      60s))
      << "no web process of the new start carries the stored session as its seed";
  // The look-up itself finds no seed that was never stored.
  const std::string other_line = "const sessionSeed = " + session_seed_of(session + "x") + ";";
  for (pid_t web : web_processes(client.pid())) {
    EXPECT_FALSE(memory_holds(web, utf16le(other_line)) || memory_holds(web, other_line));
  }
  (void)keyring_delete();
}

TEST_F(UpdateEndToEnd, TheProgramOfTheBuildTreeRefusesToUpdateAndOffersTheDownload) {
  const fs::path root = root_;
  UpdateServer& server = *server_;
  // A signed newer package on offer: the client must not fetch it.
  const fs::path package = root / "p.tar.gz";
  write_file(package, "not fetched");
  json release = {{"version", "1.0.1"},
                  {"url", server.origin() + kArtifactPath},
                  {"signature", base64(tree_key_->sign_release(package, "1.0.1"))}};
  server.route(kManifestPath, {{"body", release.dump()}, {"type", "application/json"}});
  server.route(kArtifactPath, {{"file", package.string()}});
  const std::size_t fetched = requests_with(server, kArtifactPath, "");

  // The browser the downloads page goes to: a recording xdg-open.
  const fs::path tools = root / "tools";
  const fs::path opened = root / "opened";
  fs::create_directories(tools);
  write_file(tools / "xdg-open",
             "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp'\nmv '" +
                 opened.string() + ".tmp' '" + opened.string() + "'\n",
             fs::perms(0755));
  const char* path = std::getenv("PATH");
  const fs::path bin = build_ / "bin";
  fs::create_directories(build_ / "test-logs");  // the screenshots' folder
  const auto bin_before = names_in(bin);
  const auto build_before = names_in(build_);

  Client client(bin / "orvella-desktop",
                client_env({"OVSHELL_CONSOLE=1",
                            "PATH=" + tools.string() + ":" + (path != nullptr ? path : "")}),
                root / "client.log");
  ASSERT_GT(client.pid(), 0);
  ASSERT_TRUE(eventually(
      [&] { return requests_with(server, kManifestPath, "bundle_type=unknown") >= 1; }, 120s))
      << client_log();
  std::optional<Geometry> window = card_shown(client, "update-e2e-build-tree-card.png");
  ASSERT_TRUE(window.has_value());
  click_install(*window);

  // The refusal reaches the page, whose card shows its failure display.
  const std::string refusal =
      std::string(updater::kCannotUpdateHere) + bin.string() + " was not made by an update package";
  ASSERT_TRUE(eventually(
      [&] {
        std::string log = read_file(root / "client.log");
        return log.find("[ov] update failed:") != std::string::npos &&
               log.find(refusal) != std::string::npos;
      },
      120s))
      << client_log();
  // Its "Скачать установщик" stands just before the focused "Повторить".
  ASSERT_EQ(run({"env", "DISPLAY=" + display_->name(), "xdotool", "key", "--delay", "100",
                 "shift+Tab", "space"})
                .status,
            0);
  ASSERT_TRUE(eventually([&] { return fs::exists(opened); }, 60s)) << client_log();
  EXPECT_EQ(read_file(opened), std::string(build::kProductionOrigin) + "/downloads");
  const fs::path shot = build_ / "test-logs" / "update-e2e-build-tree-refused.png";
  (void)card_on_screen(display_->name(), *window, shot);
  print_screenshot(shot, "the card after the refused install, its download button pressed");

  EXPECT_EQ(requests_with(server, kArtifactPath, ""), fetched);
  EXPECT_EQ(names_in(bin), bin_before);
  EXPECT_EQ(names_in(build_), build_before);
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  EXPECT_TRUE(client.running()) << client_log();
}

}  // namespace
}  // namespace ov

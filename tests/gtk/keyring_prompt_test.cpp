// The Secret Service's prompts, answered for real. On a bus of the test's
// own, the bus starts gnome-keyring when it is first asked for, with no
// keyring at all (a session whose login does not unlock one), and gnome-
// keyring asks the user through gcr's system prompter: its own dialog, on an
// X display of the test's own, which the test's user answers or dismisses
// through the X server's input (xdotool), as a person at the keyboard would.
//
// - A sign-in stored into a keyring service without a default keyring has the
//   service make one (its "Choose password for new keyring" prompt), then is
//   stored; when the user dismisses that prompt, the client says once that
//   the sign-in cannot be kept and why, and does not ask again.
// - The real program started over a locked keyring holding the stored
//   session: the user dismisses the unlock prompt; the client starts without
//   the session, says so once, and the session stays stored (a deletion
//   asked by a page that never saw it leaves it).
//
// One bus for the whole process (a process connects to its session bus
// once), so each of these tests runs in a process of its own (CMake's SPLIT).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_store.h"
#include "platform/headless/headless_app.h"
#include "src/credentials/credentials.h"
#include "src/lib/run.h"
#include "src/lib/services/session.h"
#include "src/lib/session_seed.h"
#include "tests/gtk/support.h"
#include "tests/gtk/x11_close.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gtk_test::read_text;
using headless::PendingCall;
using shell::Json;

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kPassword = "ov-prompt-test";
constexpr const char* kNoDefaultKeyring =
    "the Secret Service has no default keyring (its prompt to make one was dismissed)";
// Generous: a loaded machine with the sanitizer can take long to show a dialog.
constexpr auto kPatience = 120s;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The program the desktop's bus starts as gcr's system prompter (the Exec
// line of its service file), or empty.
std::string system_prompter() {
  for (const char* dir : {"/usr/share/dbus-1/services", "/usr/local/share/dbus-1/services"}) {
    std::ifstream in(fs::path(dir) / "org.gnome.keyring.SystemPrompter.service");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Exec=")) return line.substr(5);
    }
  }
  return "";
}

GVariant* call_bus(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* args, const char* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                20000, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// The process that owns the Secret Service's name on the bus, or 0.
guint32 service_pid() {
  GVariant* reply =
      call_bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", kSecrets), "(u)");
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

// The object path behind the service's "default" alias ("/" for none).
std::string default_alias() {
  GVariant* reply = call_bus(kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (reply == nullptr) return "";
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string text = path;
  g_variant_unref(reply);
  return text;
}

// The web session's text as the store holds it, or nothing when it holds
// none or cannot be read.
std::optional<std::string> stored_session() {
  auto entry = credentials::web_session_credential_entry();
  if (!entry.ok()) return std::nullopt;
  auto value = credentials::credential_read(*entry);
  if (!value.ok()) return std::nullopt;
  return *value;
}

// The web session's items: those that can be read now and those in locked
// keyrings, by the attributes the client stores it with.
std::pair<std::size_t, std::size_t> session_items() {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "target", "session.app.orvella.desktop");
  GVariant* reply = call_bus(kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "SearchItems", g_variant_new("(a{ss})", &attributes), "(aoao)");
  if (reply == nullptr) return {0, 0};
  GVariant* unlocked = g_variant_get_child_value(reply, 0);
  GVariant* locked = g_variant_get_child_value(reply, 1);
  std::pair<std::size_t, std::size_t> counts{g_variant_n_children(unlocked),
                                             g_variant_n_children(locked)};
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return counts;
}

// xdotool on the test's display: its standard output, or nothing when it
// failed.
std::optional<std::string> xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr) && !text.empty()) return std::nullopt;
  return text;
}

// The prompt dialogs of gcr's prompter showing now (X window ids).
std::set<std::string> dialogs_shown() {
  std::set<std::string> ids;
  const auto out = xdotool({"search", "--onlyvisible", "--classname", "gcr-prompter"});
  std::istringstream lines(out.value_or(""));
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

// The person at the keyboard, on a thread of its own while the test goes
// on, made before the prompt is asked for: waits for a prompt dialog to show
// that was not showing when it was made (the last one may still be closing),
// clicks into its first password field and presses the keys (xdotool,
// through the X server's input). A dialog still showing a while later did not
// take the keys (they came before it took input), so the user presses them
// again.
class User {
 public:
  enum class Act { choose_password, dismiss };

  // What shows before the user's prompt is asked for is looked at here,
  // before the caller goes on to ask for it.
  explicit User(Act act)
      : closing_(dialogs_shown()),
        thread_([this, act] { outcome_ = answer(act) ? kDone : kFailed; }) {}
  ~User() { finish(); }
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  // Whether the user found a new dialog and it closed after the keys.
  bool succeeded() {
    gtk_test::pump_until([&] { return outcome_ != kActing; }, kPatience);
    finish();
    return outcome_ == kDone;
  }

 private:
  bool answer(Act act) {
    // Dialogs showing before the user's prompt was asked for are closing
    // ones (X may give the next dialog the same window id once one is gone).
    std::set<std::string> closing = closing_;
    std::string dialog;
    while (!stop_ && dialog.empty()) {
      const std::set<std::string> shown = dialogs_shown();
      std::erase_if(closing, [&](const std::string& id) { return !shown.contains(id); });
      for (const auto& id : shown) {
        if (!closing.contains(id)) dialog = id;
      }
      if (dialog.empty()) std::this_thread::sleep_for(50ms);
    }
    while (!stop_ && dialogs_shown().contains(dialog)) {
      if (!xdotool({"mousemove", "--window", dialog, "300", "85", "click", "1"})) return false;
      const std::vector<std::vector<std::string>> keys =
          act == Act::dismiss
              ? std::vector<std::vector<std::string>>{{"key", "Escape"}}
              : std::vector<std::vector<std::string>>{
                    {"key", "ctrl+a"}, {"type", "--delay", "20", kPassword}, {"key", "Tab"},
                    {"key", "ctrl+a"}, {"type", "--delay", "20", kPassword}, {"key", "Return"}};
      for (const auto& k : keys) {
        if (!xdotool(k)) return false;
      }
      for (int looks = 0; looks < 100 && !stop_ && dialogs_shown().contains(dialog); ++looks) {
        std::this_thread::sleep_for(50ms);
      }
    }
    return !stop_;
  }

  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  static constexpr int kActing = 0, kDone = 1, kFailed = 2;
  const std::set<std::string> closing_;
  std::atomic<bool> stop_{false};
  std::atomic<int> outcome_{kActing};
  std::thread thread_;
};

class KeyringPrompts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/ov-keyring-prompt-test.XXXXXX";
    dir_ = new fs::path(::mkdtemp(pattern));
    display_ = new gtk_test::PrivateDisplay("1280x800x24");
    prompter_ = new std::string(system_prompter());
    if (display_->name().empty() || prompter_->empty()) return;
    // The prompter, the user's keys and the client all go to this display.
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    const fs::path services = *dir_ / "services";
    fs::create_directories(services);
    // The bus starts gnome-keyring as the desktop's bus would (no password
    // given, so no login keyring), over a keyring folder of the test's own.
    std::ofstream(services / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=" << kSecrets
        << "\nExec=/usr/bin/env XDG_DATA_HOME=" << (keyring_home() / "data").string()
        << " XDG_RUNTIME_DIR=" << (keyring_home() / "run").string()
        << " gnome-keyring-daemon --start --foreground --components=secrets\n";
    std::ofstream(services / "org.gnome.keyring.SystemPrompter.service")
        << "[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/usr/bin/env DISPLAY="
        << display_->name() << " GDK_BACKEND=x11 NO_AT_BRIDGE=1 " << *prompter_ << "\n";
    bus_ = new gtk_test::PrivateBus(*dir_ / "bus",
                                    "<servicedir>" + services.string() + "</servicedir>");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    // The store keeps the process's one session connection; its closing at
    // the end must not end the test binary.
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection_ != nullptr) g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  static void TearDownTestSuite() {
    stop_keyring();
    delete bus_;
    if (connection_ != nullptr) g_object_unref(connection_);
    delete display_;
    delete prompter_;
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  static fs::path keyring_home() { return *dir_ / "keyring"; }

  // Ends the keyring the bus started, if it runs.
  static void stop_keyring() {
    if (bus_ == nullptr || bus_->address().empty()) return;
    if (const guint32 pid = service_pid(); pid != 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(gtk_test::pump_until([] { return service_pid() == 0; }, kPatience))
        << "gnome-keyring did not end";
  }

  void SetUp() override {
    if (display_->name().empty()) GTEST_SKIP() << "Xvfb did not start";
    if (prompter_->empty()) GTEST_SKIP() << "no gcr system prompter is installed";
    ASSERT_FALSE(bus_->address().empty()) << "the test's bus did not start";
    // A keyring service that holds no keyring yet.
    stop_keyring();
    std::error_code ec;
    fs::remove_all(keyring_home(), ec);
    for (const char* sub : {"data", "run"}) fs::create_directories(keyring_home() / sub);
    fs::permissions(keyring_home() / "run", fs::perms::owner_all);
  }

  std::unique_ptr<headless::HeadlessApp> headless_app() {
    auto app = headless::build_headless_app(make_app_builder("bridge"));
    EXPECT_TRUE(app.ok());
    return app.ok() ? std::move(app).value() : nullptr;
  }

  static fs::path* dir_;
  static gtk_test::PrivateDisplay* display_;
  static std::string* prompter_;
  static gtk_test::PrivateBus* bus_;
  static GDBusConnection* connection_;
};
fs::path* KeyringPrompts::dir_ = nullptr;
gtk_test::PrivateDisplay* KeyringPrompts::display_ = nullptr;
std::string* KeyringPrompts::prompter_ = nullptr;
gtk_test::PrivateBus* KeyringPrompts::bus_ = nullptr;
GDBusConnection* KeyringPrompts::connection_ = nullptr;

TEST_F(KeyringPrompts, ASignInIntoAServiceWithoutAKeyringMakesTheDefaultOneThroughItsPrompt) {
  auto app = headless_app();
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(default_alias(), "/") << "the service already has a default keyring";

  ::testing::internal::CaptureStderr();
  User user(User::Act::choose_password);
  PendingCall set = app->invoke_text("main", "keyring_set", R"({"value": "first sign-in"})");
  auto stored = app->wait_answer(set, kPatience);
  EXPECT_TRUE(user.succeeded()) << "the user could not answer the prompt";
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored.value().is_null());
  EXPECT_NE(default_alias(), "/");
  // Stored there, and found by the next start's read.
  EXPECT_EQ(stored_session(), "first sign-in");
  // The next sign-in goes into the keyring made for the first: no prompt.
  auto again = app->wait_answer(
      app->invoke_text("main", "keyring_set", R"({"value": "second sign-in"})"), kPatience);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(stored_session(), "second sign-in");
  EXPECT_EQ(session_items(), (std::pair<std::size_t, std::size_t>{1, 0}));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("cannot be kept"), std::string::npos) << said;
}

TEST_F(KeyringPrompts, ADismissedPromptForANewKeyringIsSaidOnceAndNotAskedAgain) {
  auto app = headless_app();
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(default_alias(), "/") << "the service already has a default keyring";

  ::testing::internal::CaptureStderr();
  const std::string refused = std::string("Platform secure storage failure: ") + kNoDefaultKeyring;
  {
    User user(User::Act::dismiss);
    auto stored = app->wait_answer(
        app->invoke_text("main", "keyring_set", R"({"value": "a sign-in"})"), kPatience);
    EXPECT_TRUE(user.succeeded()) << "the user could not dismiss the prompt";
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), refused);
  }
  // The page's retry (and any later store) is refused at once: no one
  // answers a prompt now, so one that came would hold the call.
  auto retried = app->wait_answer(
      app->invoke_text("main", "keyring_set", R"({"value": "a sign-in"})"), kPatience);
  ASSERT_FALSE(retried.ok());
  EXPECT_EQ(retried.error(), refused);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string line = std::string("web session cannot be kept: ") + kNoDefaultKeyring +
                           "; a sign-in lasts until the client quits\n";
  EXPECT_EQ(count_of(said, line), 1u) << said;
  EXPECT_EQ(default_alias(), "/");
  EXPECT_EQ(session_items(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST_F(KeyringPrompts, AnUnlockPromptDismissedAtStartUpIsSaidOnceAndTheSessionStaysStored) {
  const char* program = std::getenv("OV_REAL_CLIENT");
  if (program == nullptr || !fs::exists(program)) GTEST_SKIP() << "OV_REAL_CLIENT names nothing";
  // A session stored in the keyring made for it, which is then locked.
  {
    User user(User::Act::choose_password);
    auto entry = credentials::web_session_credential_entry();
    ASSERT_TRUE(entry.ok());
    auto stored = credentials::credential_write(*entry, "kept sign-in");
    ASSERT_TRUE(stored.ok()) << credentials::credential_error_text(stored.error());
    EXPECT_TRUE(user.succeeded());
  }
  const std::string keyring = default_alias();
  ASSERT_NE(keyring, "/");
  GVariant* locked =
      call_bus(kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
               g_variant_new_parsed("([%o],)", keyring.c_str()), "(aoo)");
  ASSERT_NE(locked, nullptr) << "the keyring could not be locked";
  g_variant_unref(locked);
  ASSERT_EQ(session_items(), (std::pair<std::size_t, std::size_t>{0, 1}));

  // The client starts; its read of the session meets the unlock prompt,
  // which the user dismisses.
  const fs::path home = *dir_ / "client";
  for (const char* sub : {"data", "config", "cache", "run"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  const std::pair<const char*, const char*> homes[] = {{"XDG_DATA_HOME", "data"},
                                                       {"XDG_CONFIG_HOME", "config"},
                                                       {"XDG_CACHE_HOME", "cache"},
                                                       {"XDG_RUNTIME_DIR", "run"}};
  for (const auto& [variable, sub] : homes) {
    g_subprocess_launcher_setenv(launcher, variable, (home / sub).c_str(), TRUE);
  }
  g_subprocess_launcher_set_stderr_file_path(launcher, (home / "stderr").c_str());
  User user(User::Act::dismiss);
  GError* error = nullptr;
  GSubprocess* client = g_subprocess_launcher_spawn(launcher, &error, program, nullptr);
  g_object_unref(launcher);
  ASSERT_NE(client, nullptr) << error->message;
  const long pid = std::stol(g_subprocess_get_identifier(client));
  bool exited = false;
  g_subprocess_wait_async(
      client, nullptr,
      [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &exited);

  EXPECT_TRUE(user.succeeded()) << "the user could not dismiss the prompt";
  EXPECT_TRUE(gtk_test::pump_until(
      [&] { return exited || gtk_test::viewable_by_title("Orvella", pid, display_->name()); },
      kPatience))
      << "no window; stderr:\n"
      << read_text(home / "stderr");
  EXPECT_FALSE(exited) << read_text(home / "stderr");
  const std::string said = read_text(home / "stderr");
  EXPECT_EQ(count_of(said,
                     "stored session not read: its keyring stayed locked (the unlock prompt "
                     "was dismissed); starting without it (it stays stored for the next "
                     "start)\n"),
            1u)
      << said;
  EXPECT_EQ(said.find("did not answer"), std::string::npos) << said;
  if (!exited) g_subprocess_force_exit(client);
  gtk_test::pump_until([&] { return exited; }, kPatience);
  g_object_unref(client);
  // Still stored, in the keyring still locked.
  EXPECT_EQ(session_items(), (std::pair<std::size_t, std::size_t>{0, 1}));

  // Such a start's page never saw the session: a deletion it asks for
  // answers at once and leaves the session stored (no prompt comes, which
  // no one would answer now).
  {
    User user(User::Act::dismiss);
    auto read = SessionSeedRead::start(read_session_seed);
    EXPECT_EQ(
        bounded_session_seed(*read, [] { return platform::credential_store().waiting_for_user(); }),
        "null");
    EXPECT_TRUE(user.succeeded()) << "the user could not dismiss the prompt";
  }
  auto app = headless_app();
  ASSERT_NE(app, nullptr);
  auto deleted = app->wait_answer(app->invoke_text("main", "keyring_delete", "{}"), kPatience);
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(session_items(), (std::pair<std::size_t, std::size_t>{0, 1}));
}

}  // namespace
}  // namespace ov

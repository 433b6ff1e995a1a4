// The page's store commands while the Secret Service hangs or goes away in
// the middle of a call. The commands run through the dispatcher of the
// headless shell, whose main thread is this test's: the main thread keeps
// answering meanwhile, each command gets its error text within the bound of
// the ordered lane (from the page's call, queueing included), and what was
// stored before stays, in its order.
//
// One bus of the test's own for the whole process (a process connects to its
// session bus once): on it, the service is whichever the test starts, the
// silent one (silent_secrets.cpp, which takes the name and swallows every
// call) or a gnome-keyring of its own, stopped (SIGSTOP) to hang and killed
// to go away.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/version/version.h"
#include "platform/headless/headless_app.h"
#include "src/credentials/credentials.h"
#include "src/lib/commands/dispatcher.h"
#include "src/lib/run.h"
#include "tests/bound.h"
#include "tests/gtk/support.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gtk_test::read_text;
using headless::PendingCall;
using shell::Json;

const std::string kTimedOut = "the Secret Service did not answer within 10 s";
constexpr std::string_view kStorePrefix = "Couldn't access platform secure storage: ";

// The unique name owning org.freedesktop.secrets on the session bus, or "".
std::string secrets_owner() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return "";
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(test::bound(5s).count()), nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

template <class Pred>
bool eventually(Pred done, std::chrono::seconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + test::bound(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A service process of the test's own on its bus.
class Service {
 public:
  Service(std::vector<std::string> argv, const std::string& stdin_text = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int in = -1;
    GError* error = nullptr;
    GPid pid = 0;
    if (!g_spawn_async_with_pipes(
            nullptr, args.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid, &in, nullptr, nullptr, &error)) {
      ADD_FAILURE() << argv[0] << ": " << error->message;
      g_error_free(error);
      return;
    }
    pid_ = pid;
    if (!stdin_text.empty()) (void)::write(in, stdin_text.data(), stdin_text.size());
    ::close(in);
  }
  ~Service() { kill(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Waits until it owns the service's name.
  bool up() {
    return eventually([&] {
             int status = 0;
             if (pid_ == 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
               pid_ = 0;
               return true;  // gone: the caller's check below fails
             }
             return !secrets_owner().empty();
           }) &&
           pid_ != 0;
  }
  void stop() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }
  void kill() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
    EXPECT_TRUE(eventually([] { return secrets_owner().empty(); })) << "the name stayed owned";
  }

 private:
  GPid pid_ = 0;
};

class HangingStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/ov-store-hang-test.XXXXXX";
    dir_ = new fs::path(::mkdtemp(pattern));
    bus_ = new gtk_test::PrivateBus(*dir_ / "bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    // The process's one session connection (the store's too) stays this one
    // while the suite runs (a dropped one would be made anew, ending the
    // process when it closes), and its closing must not end the test binary:
    // the store still holds it when the bus goes at the end.
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection_ != nullptr) g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  static void TearDownTestSuite() {
    delete bus_;
    if (connection_ != nullptr) g_object_unref(connection_);
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  void SetUp() override {
    if (bus_->address().empty()) GTEST_SKIP() << "the test's bus did not start";
    const char* silent = std::getenv("OV_SILENT_SECRETS");
    if (silent == nullptr || !fs::exists(silent)) GTEST_SKIP() << "OV_SILENT_SECRETS names nothing";
    silent_ = silent;
    auto app = headless::build_headless_app(make_app_builder("bridge"));
    ASSERT_TRUE(app.ok());
    app_ = std::move(app).value();
  }
  void TearDown() override {
    service_.reset();  // before the app drains its lane: nothing may keep it waiting
    app_.reset();
  }

  void start_silent() {
    log_ = *dir_ / ("silent-" + std::to_string(++services_) + ".log");
    service_ =
        std::make_unique<Service>(std::vector<std::string>{silent_, "take-name", log_.string()});
    ASSERT_TRUE(service_->up()) << "the silent service did not take its name";
  }
  // A gnome-keyring of the test's own, unlocked with a password of its own;
  // what it stores lives in `keyring_home_`, so a restarted one finds it.
  void start_keyring() {
    for (const char* sub : {"data", "run"}) fs::create_directories(keyring_home_ / sub);
    fs::permissions(keyring_home_ / "run", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (keyring_home_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (keyring_home_ / "run").c_str(), 1);
    service_ =
        std::make_unique<Service>(std::vector<std::string>{"gnome-keyring-daemon", "--foreground",
                                                           "--unlock", "--components=secrets"},
                                  "ov-hang-test");
    ASSERT_TRUE(service_->up()) << "gnome-keyring did not take its name";
    // The keyring answers as soon as its login collection is there.
    ASSERT_TRUE(eventually([&] { return call("keyring_delete").ok(); }))
        << call("keyring_delete").error();
  }

  PendingCall invoke(std::string_view command, const Json& args = Json::object()) {
    return app_->invoke_text("main", command, args.dump());
  }
  Result<Json> answer(const PendingCall& pending) { return app_->wait_answer(pending, 120s); }
  Result<Json> call(std::string_view command, const Json& args = Json::object()) {
    return answer(invoke(command, args));
  }
  // The main thread answers a synchronous command at once, as the dispatcher
  // returns.
  void expect_main_thread_answers() {
    PendingCall version = app_->invoke_text("main", "app_version", "{}");
    ASSERT_TRUE(version.answered());
    EXPECT_EQ(version.peek()->value(), app_version_string());
  }
  Result<Json> wait_answering_meanwhile(const PendingCall& pending) {
    const auto deadline = std::chrono::steady_clock::now() + test::bound(120s);
    while (!pending.answered() && std::chrono::steady_clock::now() < deadline) {
      expect_main_thread_answers();
      app_->pump_until([&] { return pending.answered(); }, 200ms);
    }
    return answer(pending);
  }

  static fs::path* dir_;
  static gtk_test::PrivateBus* bus_;
  static GDBusConnection* connection_;
  std::string silent_;
  fs::path log_;
  int services_ = 0;
  fs::path keyring_home_ = *dir_ / ("keyring-" + std::to_string(::getpid()));
  std::unique_ptr<Service> service_;
  std::unique_ptr<headless::HeadlessApp> app_;
};
fs::path* HangingStore::dir_ = nullptr;
gtk_test::PrivateBus* HangingStore::bus_ = nullptr;
GDBusConnection* HangingStore::connection_ = nullptr;

// A service that never answers: each queued command ends with its error text
// by the bound from its call, not one bound after the other.
TEST_F(HangingStore, AServiceThatNeverAnswersEndsEachCommandWithinTheBound) {
  start_silent();
  const Json lease = call("connector_vault_claim", {{"scope", "hang.never"}}).value();
  const auto asked = std::chrono::steady_clock::now();
  PendingCall write =
      invoke("connector_vault_write", {{"lease", lease}, {"name", "n"}, {"valueBase64", "AAAA"}});
  PendingCall session = invoke("keyring_set", {{"value", "token"}});
  PendingCall read = invoke("connector_vault_read", {{"lease", lease}, {"name", "n"}});
  expect_main_thread_answers();

  auto written = wait_answering_meanwhile(write);
  auto stored = wait_answering_meanwhile(session);
  auto got = wait_answering_meanwhile(read);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "connector vault is unavailable");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), std::string(kStorePrefix) + kTimedOut);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "connector vault is unavailable");
  // All three within one bound of their calls (and generous slack), where
  // one bound after the other would take three.
  EXPECT_LT(took, commands::kOrderedStoreWait * 2 + 5s);
  // The client did ask: the service swallowed its calls.
  EXPECT_NE(read_text(log_).find("call org.freedesktop."), std::string::npos) << read_text(log_);
}

// A service that goes away while a call waits for it: the call ends at once
// with the bus's reason, and a service that comes up again serves the next
// commands.
TEST_F(HangingStore, AServiceThatGoesAwayMidCallEndsTheCallAndTheNextServiceServes) {
  start_silent();
  PendingCall session = invoke("keyring_set", {{"value", "token"}});
  ASSERT_TRUE(eventually([&] { return read_text(log_).find("call ") != std::string::npos; }))
      << "the client never called the service";
  expect_main_thread_answers();
  service_->kill();
  auto stored = wait_answering_meanwhile(session);
  ASSERT_FALSE(stored.ok());
  EXPECT_TRUE(stored.error().starts_with(kStorePrefix)) << stored.error();
  EXPECT_EQ(stored.error().find(kTimedOut), std::string::npos) << "it waited for the bound";

  start_keyring();
  EXPECT_TRUE(call("keyring_set", {{"value", "after"}}).ok());
  EXPECT_TRUE(call("keyring_delete").ok());
}

// A keyring that hangs and then comes back, and one that is killed while it
// hangs and is started again: what was stored stays, a write the page was
// told failed replaces nothing it had stored after it, and the commands after
// it are stored in their order.
TEST_F(HangingStore, AKeyringThatHangsOrDiesKeepsWhatWasStoredInItsOrder) {
  start_keyring();
  const Json lease = call("connector_vault_claim", {{"scope", "hang.keyring"}}).value();
  auto write = [&](const char* name, const char* value) {
    return invoke("connector_vault_write",
                  {{"lease", lease}, {"name", name}, {"valueBase64", value}});
  };
  auto read = [&](const char* name) {
    return call("connector_vault_read", {{"lease", lease}, {"name", name}});
  };
  ASSERT_TRUE(answer(write("first", "AAAA")).ok());
  ASSERT_TRUE(answer(write("second", "BBBB")).ok());

  // Hung: the write ends with the vault's text within the bound.
  service_->stop();
  PendingCall hung = write("first", "CCCC");
  auto refused = wait_answering_meanwhile(hung);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "connector vault is unavailable");
  service_->resume();
  EXPECT_EQ(read("second").value(), "BBBB");
  // The refused write may have reached the keyring before the bound cut it
  // short; either way the value is one the page wrote.
  const Json first = read("first").value();
  EXPECT_TRUE(first == "AAAA" || first == "CCCC") << first;
  ASSERT_TRUE(answer(write("first", "DDDD")).ok());
  EXPECT_EQ(read("first").value(), "DDDD");

  // Killed while hung, then started again over the same keyring file.
  service_->stop();
  PendingCall lost = invoke("keyring_set", {{"value", "while-dying"}});
  service_->kill();
  auto gone = wait_answering_meanwhile(lost);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().starts_with(kStorePrefix)) << gone.error();
  start_keyring();
  EXPECT_EQ(read("second").value(), "BBBB");
  EXPECT_EQ(read("first").value(), "DDDD");
  ASSERT_TRUE(answer(write("third", "EEEE")).ok());
  EXPECT_EQ(read("third").value(), "EEEE");
  // The index lists the three names, sorted, and nothing else.
  auto index = credentials::credential_read(
      credentials::credential_open("app.orvella.connector-vault", "12:hang.keyring:__index__")
          .value());
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index.value(), R"(["first","second","third"])");
  EXPECT_TRUE(call("connector_vault_wipe", {{"lease", lease}}).ok());
}

}  // namespace
}  // namespace ov

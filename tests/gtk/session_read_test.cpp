// The real program when the Secret Service hangs at start-up: the session
// bus can start the service, but it never comes up (never takes its name)
// or never answers. The client does not wait for it past the session read's
// bound: its window shows without the stored session, and one line on the
// standard error stream says so; only a client that gave up at its bound
// writes that line (one that waits shows its window too, once its own call
// times out after 25 s). The bus here waits ten minutes for an activated
// service, so the hang is the service's alone.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/gtk/support.h"
#include "tests/gtk/x11_close.h"

namespace {

using ov::gtk_test::pump_until;
using ov::gtk_test::read_text;

struct Hang {
  const char* name;
  const char* mode;  // of ov_test_silent_secrets
};

class HangingSecretService : public ::testing::TestWithParam<Hang> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    for (const char* variable : {"OV_REAL_CLIENT", "OV_SILENT_SECRETS"}) {
      const char* path = std::getenv(variable);
      if (path == nullptr || !std::filesystem::exists(path)) {
        GTEST_SKIP() << variable << " names no program";
      }
    }
    char pattern[] = "/tmp/ov-session-read-test.XXXXXX";
    home_ = mkdtemp(pattern);
    for (const char* sub : {"data", "config", "cache", "run", "services"}) {
      std::filesystem::create_directories(home_ / sub);
    }
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    {
      std::ofstream service(home_ / "services" / "org.freedesktop.secrets.service");
      service << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec="
              << std::getenv("OV_SILENT_SECRETS") << " " << GetParam().mode << " "
              << (home_ / "secrets.log").string() << "\n";
    }
    bus_ = std::make_unique<ov::gtk_test::PrivateBus>(
        home_ / "bus", "<servicedir>" + (home_ / "services").string() +
                           "</servicedir><limit name=\"service_start_timeout\">600000</limit>");
    ASSERT_FALSE(bus_->address().empty()) << "the test's bus did not start";
  }

  void TearDown() override {
    if (client_ != nullptr) {
      if (!exited_) g_subprocess_force_exit(client_);
      pump_until([&] { return exited_; }, std::chrono::seconds(10));
      g_object_unref(client_);
    }
    bus_.reset();
    if (!home_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
    }
  }

  void start_client() {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(),
                                 TRUE);
    const std::pair<const char*, const char*> homes[] = {{"XDG_DATA_HOME", "data"},
                                                         {"XDG_CONFIG_HOME", "config"},
                                                         {"XDG_CACHE_HOME", "cache"},
                                                         {"XDG_RUNTIME_DIR", "run"}};
    for (const auto& [variable, sub] : homes) {
      g_subprocess_launcher_setenv(launcher, variable, (home_ / sub).c_str(), TRUE);
    }
    g_subprocess_launcher_set_stderr_file_path(launcher, (home_ / "stderr").c_str());
    const char* client = std::getenv("OV_REAL_CLIENT");
    GError* error = nullptr;
    client_ = g_subprocess_launcher_spawn(launcher, &error, client, nullptr);
    g_object_unref(launcher);
    ASSERT_NE(client_, nullptr) << error->message;
    pid_ = std::stol(g_subprocess_get_identifier(client_));
    g_subprocess_wait_async(
        client_, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &exited_);
  }

  std::filesystem::path home_;
  std::unique_ptr<ov::gtk_test::PrivateBus> bus_;
  GSubprocess* client_ = nullptr;
  long pid_ = 0;
  bool exited_ = false;
};

TEST_P(HangingSecretService, TheWindowShowsWithoutTheStoredSessionAndStderrSaysWhy) {
  start_client();
  ASSERT_TRUE(
      pump_until([&] { return exited_ || ov::gtk_test::viewable_by_title("Orvella", pid_); },
                 std::chrono::seconds(60)))
      << "no window while the Secret Service hangs; stderr:\n"
      << read_text(home_ / "stderr");
  ASSERT_FALSE(exited_) << read_text(home_ / "stderr");

  // The client did ask: the bus started the service, which kept it waiting.
  // A loaded machine may start the service only after the client stopped
  // waiting for it; the bus still hands it the call then.
  const bool takes_name = std::string_view(GetParam().mode) == "take-name";
  pump_until([&] {
    const std::string log = read_text(home_ / "secrets.log");
    return log.find("started") != std::string::npos &&
           (!takes_name || log.find("call ") != std::string::npos);
  });
  const std::string log = read_text(home_ / "secrets.log");
  EXPECT_NE(log.find("started"), std::string::npos) << log;
  if (takes_name) {
    EXPECT_NE(log.find("call "), std::string::npos) << log;
  }

  const std::string line =
      "stored session not read: the credential store did not answer within 3 s; starting "
      "without it (it stays stored for the next start)\n";
  pump_until([&] { return read_text(home_ / "stderr").find(line) != std::string::npos; });
  const std::string stderr_text = read_text(home_ / "stderr");
  EXPECT_NE(stderr_text.find(line), std::string::npos) << stderr_text;
  EXPECT_EQ(stderr_text.find(line), stderr_text.rfind(line)) << "said more than once";
}

const Hang kHangs[] = {
    {"NeverComesUp", "never-take"},
    {"NeverAnswers", "take-name"},
};

INSTANTIATE_TEST_SUITE_P(SecretService, HangingSecretService, ::testing::ValuesIn(kHangs),
                         [](const ::testing::TestParamInfo<Hang>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// The client's quit while the page's writes still wait on the ordered lane:
// the tray's quit item, then the end of the process once the loop has
// ended, as `ov::run` does it. A web session stored with `keyring_set` and
// connector vault writes that the page made before the quit, queued behind a
// command that holds the lane (as a slow store call or a TDLib close holds
// it), are in the real Secret Service once the process has ended with 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "base/common/base64.h"
#include "src/credentials/credentials.h"
#include "src/lib/services/process_end.h"
#include "src/lib/services/session.h"
#include "src/lib/setup.h"
#include "src/telegram/connector_vault.h"
#include "tests/client_e2e/client_phase.h"
#include "tests/client_e2e/phase_runner.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/gtk/support.h"

namespace ov::client_e2e {
namespace {

constexpr const char* kQuitSessionVariable = "OV_CLIENT_E2E_QUIT_SESSION";
constexpr const char* kQuitScopeVariable = "OV_CLIENT_E2E_QUIT_SCOPE";
constexpr int kVaultWrites = 8;

// What the page writes under the vault name "queued-<i>".
std::string vault_value(int i) {
  const std::string text = "written before the quit " + std::to_string(i);
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string quit_setting(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name << " is not set";
  return value != nullptr ? value : "";
}

TEST(ClientQuit, TheWritesThePageQueuedBeforeTheQuitAreStored) {
  ASSERT_TRUE(current_phase().empty()) << "a phase must not start phases";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display";
  OV_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(keyring_delete().ok());
  TempDir work;
  ASSERT_FALSE(work.path().empty());

  std::random_device random;
  const std::string session = "ov-e2e quit " + std::to_string(random());
  const std::string scope = "quit." + std::to_string(::getpid()) + "." + std::to_string(random());
  Phase phase{"QueueWritesThenQuit", {}, client_home(work.path() / "home")};
  phase.env[kQuitSessionVariable] = session;
  phase.env[kQuitScopeVariable] = scope;
  phase.ends_by_quit = true;
  // The bound only ends a phase that hangs: a start of the client under the
  // sanitizers on two loaded cores takes a minute and more.
  ASSERT_TRUE(run_phase(work.path(), phase, std::chrono::seconds(300)));

  auto entry = credentials::web_session_credential_entry();
  ASSERT_TRUE(entry.ok());
  auto stored = credentials::credential_read(*entry);
  ASSERT_TRUE(stored.ok()) << credentials::credential_error_text(stored.error());
  EXPECT_EQ(*stored, session);
  (void)keyring_delete();

  telegram::TelegramState later;
  auto lease = telegram::connector_vault_claim(later, "main", scope);
  ASSERT_TRUE(lease.ok()) << lease.error();
  for (int i = 0; i < kVaultWrites; ++i) {
    const std::string name = "queued-" + std::to_string(i);
    auto read = telegram::connector_vault_read(later, "main", lease->get<std::string>(), name);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->is_string()) << name << ": " << read->dump();
    EXPECT_EQ(read->get<std::string>(), vault_value(i)) << name;
    (void)telegram::connector_vault_remove(later, "main", lease->get<std::string>(), name);
  }
}

// Holds the ordered lane until the quit has begun. The lane may still be
// inside it as the process ends, so it lives as long as the process.
std::atomic<bool> g_quitting{false};

void let_the_lane_go_on() {
  g_quitting = true;
  g_quitting.notify_all();
}

// Lets the lane go on when the phase comes to its end some other way.
struct LaneGoesOnAtEnd {
  ~LaneGoesOnAtEnd() { let_the_lane_go_on(); }
};

TEST_F(ClientPhase, QueueWritesThenQuit) {
  shell::App& app = client().app();
  const json lease =
      client().invoke("connector_vault_claim", {{"scope", quit_setting(kQuitScopeVariable)}});
  ASSERT_TRUE(lease.contains("ok")) << lease.dump();
  ASSERT_TRUE(app.tasks().spawn_ordered([] { g_quitting.wait(false); }));
  LaneGoesOnAtEnd lane_goes_on;

  // The page makes its writes and waits for none of them; its next call
  // (answered on the main thread) comes after all of them.
  json values = json::array();
  for (int i = 0; i < kVaultWrites; ++i) values.push_back(vault_value(i));
  EXPECT_EQ(client().js("const core = window.__OVSHELL__.core;"
                        "core.invoke('keyring_set', {value: " +
                        json(quit_setting(kQuitSessionVariable)).dump() +
                        "});"
                        "const values = " +
                        values.dump() +
                        ";"
                        "values.forEach((value, i) => core.invoke('connector_vault_write', {"
                        "lease: " +
                        lease["ok"].dump() +
                        ", name: 'queued-' + i, valueBase64: value}));"
                        "return await core.invoke('app_version') !== undefined;"),
            true);
  std::size_t queued = 0;
  for (const auto& call : client().calls()) {
    if (call.command != "keyring_set" && call.command != "connector_vault_write") continue;
    ++queued;
    EXPECT_FALSE(call.outcome) << call.command << " ran before the quit";
  }
  EXPECT_EQ(queued, 1u + kVaultWrites);

  // The tray's quit item; the shell's exit work runs on the loop (its
  // clean-up takes the tray down).
  on_tray_menu_event(app, std::string(kTrayQuitItem));
  ASSERT_TRUE(gtk_test::pump_until([&] { return app.tray(kTrayId) == nullptr; }));
  let_the_lane_go_on();
  if (HasFailure()) return;
  std::printf("%s\n", kQuitReached);
  std::fflush(stdout);
  // What `ov::run` does once the loop has ended.
  end_process(app, 0);
}

}  // namespace
}  // namespace ov::client_e2e

// A page that fires many connector vault writes at once, in the real client
// against the real Secret Service (the suite's gnome-keyring): the commands
// wait their turn on the ordered lane far longer than the store's bound, yet
// none of them is refused while the keyring answers each in a few
// milliseconds, and each name keeps the value written to it last.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/client_e2e/client_phase.h"
#include "tests/client_e2e/phase_runner.h"
#include "tests/client_e2e/real_client.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/gtk/support.h"

namespace ov::client_e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kWrites = 1500;
constexpr int kNames = 20;

TEST(VaultFlood, EveryWriteOfAPageFloodIsStoredAndTheLastOneOfEachNameStays) {
  ASSERT_TRUE(current_phase().empty()) << "a phase must not start phases";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display";
  OV_REQUIRE_SECRET_SERVICE();
  TempDir work;
  ASSERT_FALSE(work.path().empty());
  EXPECT_TRUE(run_phase(work.path(), {"PageFloodsTheVault", {}, client_home(work.path() / "home")},
                        std::chrono::seconds(560)));
}

TEST_F(ClientPhase, PageFloodsTheVault) {
  const json scope = "client-e2e-flood." + std::to_string(::getpid());
  // Every write is made before the first is answered; each settles into
  // the page's tally.
  ASSERT_EQ(client().js("const vault = window.__ovTakeConnectorSecretVault();"
                        "const lease = await vault.claim(" +
                        scope.dump() +
                        ");"
                        "const flood = {vault, lease, settled: 0, failures: []};"
                        "window.__ovFlood = flood;"
                        "for (let i = 0; i < " +
                        std::to_string(kWrites) +
                        "; i++) {"
                        "  vault.write(lease, 'name' + (i % " +
                        std::to_string(kNames) +
                        "), btoa('value ' + i)).then("
                        "    () => { flood.settled++; },"
                        "    (e) => { flood.settled++; flood.failures.push([i, String(e)]); });"
                        "}"
                        "return true;"),
            true);
  // Waits for the page's tally, whatever the machine's pace.
  ASSERT_TRUE(gtk_test::pump_until(
      [&] {
        auto settled = gtk_test::run_js(client().app(), "main", "return window.__ovFlood.settled",
                                        gtk_test::kPollScriptTimeout);
        return settled && *settled == std::to_string(kWrites);
      },
      std::chrono::minutes(9)))
      << "the writes did not all settle";

  const json failures = client().js("return window.__ovFlood.failures.slice(0, 5)");
  EXPECT_EQ(client().js("return window.__ovFlood.failures.length"), 0)
      << "the first refused writes: " << failures.dump();
  // The last write to each name is the one it holds.
  json expected = json::array();
  for (int name = 0; name < kNames; ++name) {
    int last = name;
    while (last + kNames < kWrites) last += kNames;
    expected.push_back("value " + std::to_string(last));
  }
  EXPECT_EQ(client().js("const {vault, lease} = window.__ovFlood;"
                        "const read = [];"
                        "for (let n = 0; n < " +
                        std::to_string(kNames) +
                        "; n++) read.push(atob(await vault.read(lease, 'name' + n)));"
                        "await vault.wipe(lease);"
                        "await vault.release(lease);"
                        "return read;"),
            expected);
}

}  // namespace
}  // namespace ov::client_e2e

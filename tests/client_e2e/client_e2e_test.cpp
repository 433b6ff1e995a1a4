// The real client across process starts: the web session kept in the real
// Secret Service seeds the page of the next start until the page deletes it,
// and a deep link on the command line waits in the queue for the main page.
//
// Each start of the client is a phase (phase_runner.h): a new process of this
// binary builds the client as the program does (real_client.h) under the X
// display and session bus of scripts/test-env.sh, and the phase's checks run
// in its main page. The tests of `ClientRestarts` start the phases, share a
// client home between the starts of one test and check the keyring between
// them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "src/credentials/credentials.h"
#include "src/lib/services/session.h"
#include "tests/client_e2e/phase_runner.h"
#include "tests/client_e2e/real_client.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/gtk/support.h"

namespace ov::client_e2e {
namespace {

// What a phase is told by its parent.
constexpr const char* kSessionVariable = "OV_CLIENT_E2E_SESSION";  // the session value
constexpr const char* kQueueVariable = "OV_CLIENT_E2E_QUEUE";      // the expected queue, JSON

bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

std::string phase_setting(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name << " is not set";
  return value != nullptr ? value : "";
}

// A session value of this run only, with the characters its trip through
// the credential store (UTF-16) and the seed (a JSON string literal in the
// bridge script) must keep: quotation mark, reverse solidus, line feed,
// tab, a control character, non-ASCII, an astral character (a surrogate
// pair in UTF-16) and U+2028.
std::string unique_session() {
  std::random_device random;
  return "ov-e2e " + std::to_string(::getpid()) + "-" + std::to_string(random()) +
         " \"quoted\" back\\slash\nline\ttab\x01 caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 "
         "</script>";
}

// The web session as the keyring holds it: its text, or nothing without an
// entry (any other failure fails the test).
std::optional<std::string> stored_session() {
  auto entry = credentials::web_session_credential_entry();
  if (!entry.ok()) {
    ADD_FAILURE() << credentials::credential_error_text(entry.error());
    return std::nullopt;
  }
  auto value = credentials::credential_read(*entry);
  if (value.ok()) return *value;
  EXPECT_EQ(value.error().kind, credentials::ErrorKind::missing_entry)
      << credentials::credential_error_text(value.error());
  return std::nullopt;
}

json ok(json value) {
  json outcome = json::object();
  outcome["ok"] = std::move(value);
  return outcome;
}

// ---- The tests: each starts the client in new processes ----------------------------

class ClientRestarts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(current_phase().empty()) << "a phase must not start phases";
    if (!have_display()) GTEST_SKIP() << "no X display";
    ASSERT_FALSE(work_.path().empty()) << "no temporary folder";
  }
  TempDir work_;
};

TEST_F(ClientRestarts, TheStoredSessionSeedsEachStartUntilThePageDeletesIt) {
  OV_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(keyring_delete().ok());
  // The entry goes at the end whatever a phase left behind.
  struct DeleteAtEnd {
    ~DeleteAtEnd() { (void)keyring_delete(); }
  } delete_at_end;

  const std::string session = unique_session();
  std::map<std::string, std::string> env = client_home(work_.path() / "home");
  env[kSessionVariable] = session;

  ASSERT_TRUE(run_phase(work_.path(), {"FreshClientSeesNoSessionAndStoresOne", {}, env}));
  EXPECT_EQ(stored_session(), session);
  ASSERT_TRUE(run_phase(work_.path(), {"RestartedClientSeesTheSessionAndDeletesIt", {}, env}));
  EXPECT_EQ(stored_session(), std::nullopt);
  EXPECT_TRUE(run_phase(work_.path(), {"ClientAfterTheDeleteSeesNoSession", {}, env}));
}

TEST_F(ClientRestarts, ADeepLinkOnTheCommandLineWaitsInTheQueueForTheMainPage) {
  struct Case {
    const char* arg;
    const char* route;  // nullptr: nothing is queued
  };
  const Case cases[] = {
      {"orvella://chat/42/message/7", "#/chat/42/message/7"},
      // The scheme in any case; an encoded slash stays encoded in the route.
      {"OVPAY://invoice/inv%2F9", "#/pay/invoice/inv%2F9"},
      {"https://app.orvella.example/chat/42", nullptr},
      {"chat/42", nullptr},
  };
  int home = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::map<std::string, std::string> env =
        client_home(work_.path() / ("home-" + std::to_string(++home)));
    json queue = json::array();
    if (c.route != nullptr) queue.push_back(json{{"id", "1"}, {"hash", c.route}});
    env[kQueueVariable] = queue.dump();
    EXPECT_TRUE(run_phase(work_.path(), {"StartUpDeepLink", {c.arg}, env}));
  }
}

// ---- The phases: one start of the client each ----------------------------------------

class ClientPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (current_phase().empty()) GTEST_SKIP() << "runs only as a phase of another test";
    auto started = RealClient::start();
    ASSERT_TRUE(started) << started.error();
    client_ = *started;
  }
  RealClient& client() { return *client_; }
  json session_key() { return client().js("return localStorage.getItem('ov.session')"); }
  std::size_t calls_of(std::string_view command) {
    std::size_t n = 0;
    for (const auto& call : client().calls()) n += call.command == command ? 1 : 0;
    return n;
  }

 private:
  RealClient* client_ = nullptr;
};

TEST_F(ClientPhase, FreshClientSeesNoSessionAndStoresOne) {
  const std::string session = phase_setting(kSessionVariable);
  EXPECT_EQ(session_key(), nullptr);

  // The web application stores its session and waits for the write.
  EXPECT_EQ(client().js("localStorage.setItem('ov.session', " + json(session).dump() +
                        "); await window.__ovFlushSessionStorage();"
                        "return localStorage.getItem('ov.session');"),
            session);
  auto sets = client().answered("keyring_set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].webview, "main");
  EXPECT_EQ(sets[0].args, json({{"value", session}}));
  EXPECT_EQ(sets[0].outcome, ok(nullptr));
  // The session went to the credential store only, not into page storage.
  EXPECT_EQ(client().js("return Object.keys(localStorage).includes('ov.session')"), false);
}

TEST_F(ClientPhase, RestartedClientSeesTheSessionAndDeletesIt) {
  const std::string session = phase_setting(kSessionVariable);
  EXPECT_EQ(session_key(), session);
  EXPECT_EQ(calls_of("keyring_set"), 0u);

  // Signing out: the application removes its session.
  EXPECT_EQ(client().js("localStorage.removeItem('ov.session');"
                        "await window.__ovFlushSessionStorage();"
                        "return localStorage.getItem('ov.session');"),
            nullptr);
  auto deletes = client().answered("keyring_delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].args, json::object());
  EXPECT_EQ(deletes[0].outcome, ok(nullptr));
}

TEST_F(ClientPhase, ClientAfterTheDeleteSeesNoSession) {
  EXPECT_EQ(session_key(), nullptr);
  // No entry to delete counts as deleted.
  EXPECT_EQ(client().invoke("keyring_delete"), ok(nullptr));
}

TEST_F(ClientPhase, StartUpDeepLink) {
  const json queue = json::parse(phase_setting(kQueueVariable));
  // The bridge reads the queue as its document starts; the exact answer
  // (key order, the id as text) is what the page got.
  auto reads = client().answered("pending_deep_links");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].webview, "main");
  EXPECT_EQ(reads[0].outcome->dump(), ok(queue).dump());

  if (queue.empty()) {
    EXPECT_EQ(client().js("return location.hash"), json(""));
    EXPECT_EQ(calls_of("ack_pending_deep_link"), 0u);
  } else {
    const json route = queue[0]["hash"];
    EXPECT_TRUE(gtk_test::pump_until([&] { return client().js("return location.hash") == route; }))
        << client().js("return location.hash");
    auto acks = client().answered("ack_pending_deep_link");
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks[0].args, json({{"id", "1"}}));
    EXPECT_EQ(acks[0].outcome, ok(nullptr));
  }
  // Acknowledged, or never queued: nothing is left for a later read.
  EXPECT_EQ(client().invoke("pending_deep_links"), ok(json::array()));
}

}  // namespace
}  // namespace ov::client_e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A phase runs its one test, whatever filter it inherited; the parent runs
  // every test but the phases.
  const std::string phase = ov::client_e2e::current_phase();
  const std::string suite = ov::client_e2e::kPhaseSuite;
  std::string filter = GTEST_FLAG_GET(filter);
  if (!phase.empty()) {
    filter = suite + "." + phase;
  } else {
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + suite + ".*";
  }
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}

// The commands of the ordered lane through the dispatcher, over the
// in-memory store held behind a gate (a store that takes its time, as a
// Secret Service round trip does): the main thread goes on while they wait,
// and among themselves they keep the order the page made them in and the
// outcomes they would have one after the other on the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/version/version.h"
#include "platform/headless/headless_app.h"
#include "platform/memory_store/memory_store.h"
#include "src/lib/run.h"
#include "src/lib/services/bridge_text.h"
#include "tests/bound.h"
#include "tests/commands/program_app.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using headless::PendingCall;
using platform::MemoryCredentialStore;
using shell::Json;

// The in-memory store behind a gate: while it is shut, every call waits there.
class GatedStore final : public platform::CredentialStore {
 public:
  platform::StoreResult<void> write(const platform::CredentialItem& item,
                                    std::span<const std::uint8_t> blob) override {
    pass();
    return inner_.write(item, blob);
  }
  platform::StoreResult<platform::SecretBytes> read(std::string_view target) override {
    pass();
    return inner_.read(target);
  }
  platform::StoreResult<void> remove(std::string_view target) override {
    pass();
    return inner_.remove(target);
  }

  void shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until a call waits at the shut gate (within the tests' bound of
  // `timeout`).
  bool someone_waits(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::bound(timeout), [&] { return waiting_ > 0; });
  }
  std::thread::id last_caller() {
    std::lock_guard lock(mutex_);
    return last_caller_;
  }
  MemoryCredentialStore& inner() { return inner_; }

 private:
  void pass() {
    std::unique_lock lock(mutex_);
    last_caller_ = std::this_thread::get_id();
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }

  MemoryCredentialStore inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
  std::thread::id last_caller_;
};

class OrderedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = commands::started_program_app();
    ASSERT_NE(app_, nullptr);
  }
  void TearDown() override {
    store_.open();  // nothing may stay waiting when the app drains its lane
  }

  PendingCall invoke(std::string_view command, const Json& args) {
    return app_->invoke_text("main", command, args.dump());
  }
  Result<Json> answer(const PendingCall& pending) { return app_->wait_answer(pending, 20s); }
  Json value(const PendingCall& pending) {
    auto a = answer(pending);
    EXPECT_TRUE(a.ok()) << a.error();
    return a.ok() ? a.value() : Json("<refused>");
  }
  std::string lease_of(const std::string& scope) {
    return value(invoke("connector_vault_claim", {{"scope", scope}})).get<std::string>();
  }

  GatedStore store_;
  platform::ScopedCredentialStore scope_{store_};
  std::unique_ptr<headless::HeadlessApp> app_;
};

TEST_F(OrderedCommands, TheMainThreadAnswersWhileAStoreCallWaits) {
  const std::string lease = lease_of("ordered.main-free");
  store_.shut();
  PendingCall write =
      invoke("connector_vault_write", {{"lease", lease}, {"name", "n"}, {"valueBase64", "AAAA"}});
  PendingCall session = invoke("keyring_set", {{"value", "token"}});
  ASSERT_TRUE(store_.someone_waits(20s));
  EXPECT_NE(store_.last_caller(), std::this_thread::get_id()) << "the store was called here";

  // The dispatcher returned at once; a synchronous command answers before it
  // returns, while the store call still waits.
  PendingCall version = app_->invoke_text("main", "app_version", "{}");
  ASSERT_TRUE(version.answered());
  EXPECT_EQ(version.peek()->value(), app_version_string());
  EXPECT_FALSE(write.answered());
  EXPECT_FALSE(session.answered());

  store_.open();
  EXPECT_TRUE(value(write).is_null());
  EXPECT_TRUE(value(session).is_null());
  EXPECT_EQ(store_.inner().item("session.app.orvella.desktop")->blob,
            (std::vector<std::uint8_t>{'t', 0, 'o', 0, 'k', 0, 'e', 0, 'n', 0}));
}

// Several lanes of one page, each writing and reading back its own name,
// all asked for before the first store call has answered: every read gives
// the value its lane wrote just before, and the answers come in the order
// the calls were made.
TEST_F(OrderedCommands, InterleavedLanesEachReadTheirOwnLatestWrite) {
  constexpr int kLanes = 4;
  constexpr int kRounds = 3;
  std::vector<std::string> leases;
  for (int lane = 0; lane < kLanes; ++lane) {
    leases.push_back(lease_of("ordered.lane" + std::to_string(lane)));
  }
  const auto value_of = [](int lane, int round) {
    std::string v = "AAAA";
    v[0] = static_cast<char>('A' + lane);
    v[1] = static_cast<char>('a' + round);
    return v;
  };

  store_.shut();
  struct Expected {
    PendingCall call;
    Json answer;
  };
  std::vector<Expected> calls;
  for (int round = 0; round < kRounds; ++round) {
    for (int lane = 0; lane < kLanes; ++lane) {
      const Json lease = leases[lane];
      calls.push_back(
          {invoke("connector_vault_write",
                  {{"lease", lease}, {"name", "n"}, {"valueBase64", value_of(lane, round)}}),
           nullptr});
      calls.push_back({invoke("connector_vault_read", {{"lease", lease}, {"name", "n"}}),
                       value_of(lane, round)});
    }
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    const Json lease = leases[lane];
    calls.push_back({invoke("connector_vault_remove", {{"lease", lease}, {"name", "n"}}), nullptr});
    calls.push_back({invoke("connector_vault_read", {{"lease", lease}, {"name", "n"}}), nullptr});
  }
  ASSERT_TRUE(store_.someone_waits(20s));
  for (const auto& c : calls) EXPECT_FALSE(c.call.answered());
  store_.open();

  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(value(calls[i].call), calls[i].answer);
    EXPECT_GT(calls[i].call.answer_order(), previous) << "answered out of order";
    previous = calls[i].call.answer_order();
  }
}

// A release asked for before a create with the same lease is seen by the
// create, as it would be one after the other: the lease is gone.
TEST_F(OrderedCommands, ACreateAfterAReleaseFindsTheLeaseGone) {
  const std::string lease = lease_of("ordered.release-then-create");
  store_.shut();
  // A store call ahead of both keeps them queued behind it.
  PendingCall ahead = invoke("connector_vault_read", {{"lease", lease}, {"name", "n"}});
  ASSERT_TRUE(store_.someone_waits(20s));
  PendingCall release = invoke("connector_vault_release", {{"lease", lease}});
  PendingCall create =
      invoke("telegram_create", {{"options", {{"logVerbosity", 0}, {"vaultCapability", lease}}}});
  EXPECT_FALSE(release.answered());
  EXPECT_FALSE(create.answered());
  store_.open();
  EXPECT_TRUE(value(ahead).is_null());
  EXPECT_TRUE(value(release).is_null());
  auto created = answer(create);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "invalid connector vault capability");
}

// A wipe asked for before a read runs first: the read finds the scope empty.
TEST_F(OrderedCommands, AReadAfterAWipeFindsTheScopeEmpty) {
  const std::string lease = lease_of("ordered.wipe-then-read");
  ASSERT_TRUE(value(invoke("connector_vault_write",
                           {{"lease", lease}, {"name", "n"}, {"valueBase64", "AB=="}}))
                  .is_null());
  store_.shut();
  PendingCall wipe = invoke("connector_vault_wipe", {{"lease", lease}});
  PendingCall read = invoke("connector_vault_read", {{"lease", lease}, {"name", "n"}});
  ASSERT_TRUE(store_.someone_waits(20s));
  store_.open();
  EXPECT_TRUE(value(wipe).is_null());
  EXPECT_TRUE(value(read).is_null());
}

// Session writes asked for one after the other are stored in that order, and
// each one's answer comes after the main window's bridge has followed it.
TEST_F(OrderedCommands, SessionChangesKeepTheirOrderAndTheBridgeFollowsBeforeEachAnswer) {
  store_.shut();
  std::vector<PendingCall> calls = {
      invoke("keyring_set", {{"value", "one"}}), invoke("keyring_set", {{"value", "two"}}),
      invoke("keyring_delete", Json::object()), invoke("keyring_set", {{"value", "three"}})};
  ASSERT_TRUE(store_.someone_waits(20s));
  store_.open();
  const std::vector<std::string> seeds = {bridge_text(R"("one")"), bridge_text(R"("two")"),
                                          bridge_text("null"), bridge_text(R"("three")")};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    // Pumped one at a time: when a call is answered, the bridge holds its seed.
    ASSERT_TRUE(app_->pump_until([&] { return calls[i].answered(); }, 20s));
    if (i + 1 < calls.size() && !calls[i + 1].answered()) {
      EXPECT_EQ(app_->headless_window("main")->config().init_scripts.at(0).source, seeds[i]);
    }
    EXPECT_TRUE(calls[i].peek()->ok());
  }
  EXPECT_EQ(app_->headless_window("main")->config().init_scripts.at(0).source, seeds.back());
  EXPECT_EQ(store_.inner().item("session.app.orvella.desktop")->blob,
            (std::vector<std::uint8_t>{'t', 0, 'h', 0, 'r', 0, 'e', 0, 'e', 0}));
}

}  // namespace
}  // namespace ov

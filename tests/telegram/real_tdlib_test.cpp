// The bridge against real TDLib 1.8.67 (the build's libtdjson.so) and the
// real Secret Service: a client created with a lease is initialised through
// telegram_send, TDLib's answers come back as events to its own web view, it
// reaches the phone-number step without any server, it closes, and after a
// restart the same scope finds the same storage and key again. A close whose
// confirmation is held back past the close's wait (the receive thread held,
// as a slow machine holds it) fails, and nothing TDLib says afterwards does
// harm: its late report removes the client, or the app goes first.
//
// TDLib dials Telegram's servers once it has its parameters: this test runs
// only inside a network namespace with loopback alone (as the test command
// runs every test).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/telegram/clients.h"
#include "src/telegram/receive_loop.h"
#include "src/telegram/storage.h"
#include "src/telegram/tdlib_threads.h"
#include "src/telegram/vault_entries.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/telegram/telegram_test_support.h"

namespace ov::telegram {
namespace {

using namespace ttest;

const std::string kParameters =
    R"({"@type":"setTdlibParameters","@extra":"params","use_test_dc":true,)"
    R"("database_directory":"/page/own/db","files_directory":"/page/own/files",)"
    R"("database_encryption_key":"cGFnZQ==","api_id":1,"api_hash":"page",)"
    R"("use_file_database":false,"use_chat_info_database":false,"use_message_database":false,)"
    R"("use_secret_chats":false,"system_language_code":"en","device_model":"ov-test",)"
    R"("system_version":"test","application_version":"1.0"})";

// Holds the receive thread in the delivery of the first output for `handle`
// that contains `needle` until `open` (the app keeps the listener; the gate
// outlives whichever of the two goes first). TDLib's later outputs wait in
// TDLib meanwhile.
class DeliveryGate {
 public:
  static std::shared_ptr<DeliveryGate> hold(shell::App& app, std::string handle,
                                            std::string needle) {
    auto gate = std::make_shared<DeliveryGate>();
    app.listen(std::string(kTelegramEvent), [gate, handle, needle](const Json& payload) {
      if (payload["clientId"] != handle ||
          payload["responseJson"].get<std::string>().find(needle) == std::string::npos)
        return;
      std::unique_lock lock(gate->mutex_);
      gate->held_ = true;
      gate->changed_.notify_all();
      gate->changed_.wait(lock, [&] { return gate->open_; });
    });
    return gate;
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

class RealTdlib : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isolated_from_the_network())
      GTEST_SKIP() << "real TDLib would reach the network: run inside `unshare -n`";
    OV_REQUIRE_SECRET_SERVICE();
    start_app();
    scope_ = unique_scope("tg-real");
  }
  void TearDown() override { stop_app(); }

  void start_app() {
    app_ = make_app(dir_.path() / "data", real_resource_dir());
    ASSERT_NE(app_, nullptr);
    state_ = &app_->state<TelegramState>();
  }
  void stop_app() {
    if (state_ != nullptr) {
      std::vector<std::string> open;
      {
        std::lock_guard registry(state_->registry_mutex);
        for (const auto& [handle, client] : state_->registry.clients) open.push_back(handle);
      }
      for (const auto& handle : open) {
        auto owner = registered(*state_, handle);
        if (owner) close_client(handle, owner->owner_label);
      }
      EXPECT_TRUE(receive_loop_stopped(*state_, 10s));
    }
    app_.reset();
    state_ = nullptr;
  }

  // The first event of `label` for `handle` whose response contains `needle`.
  std::optional<Json> wait_for(std::string_view label, const std::string& handle,
                               std::string_view needle, std::chrono::milliseconds timeout = 20s) {
    std::optional<Json> found;
    eventually(
        [&] {
          for (const auto& e : telegram_events(*app_, label))
            if (e["clientId"] == handle &&
                e["responseJson"].get<std::string>().find(needle) != std::string::npos) {
              found = e;
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }

  // Closes the client of `caller` under `handle`, which must then be gone:
  // the close is answered null, or, where TDLib is slow to confirm (a
  // loaded machine), "TDLib did not confirm authorizationStateClosed" and
  // TDLib's late report removes the client.
  void close_client(const std::string& handle, std::string_view caller) {
    auto closed = telegram_close(*app_, handle, caller);
    if (closed.ok()) {
      EXPECT_EQ(*closed, nullptr);
    } else {
      EXPECT_EQ(closed.error(), kCloseNotConfirmed);
    }
    EXPECT_TRUE(eventually([&] { return !registered(*state_, handle); }, kLongWait));
  }

  std::string create(const std::string& lease, std::string_view caller) {
    auto r = telegram_create(*app_, TelegramCreateOptions{0, lease}, caller);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? (*r)["clientId"].get<std::string>() : "";
  }

  // A client of "main" at the phone-number step, as a page leaves it.
  std::string started_client(const std::string& lease) {
    const std::string handle = create(lease, "main");
    EXPECT_TRUE(telegram_send(*app_, handle, kParameters, "main").ok());
    EXPECT_TRUE(wait_for("main", handle, "authorizationStateWaitPhoneNumber"));
    return handle;
  }

  // Closes the client under `handle` while the receive thread is held as it
  // delivers TDLib's closing state, so that TDLib's confirmation waits in
  // TDLib past the close's wait: the close fails, the client stays. Gives
  // the gate that holds the thread.
  std::shared_ptr<DeliveryGate> close_unconfirmed(const std::string& handle,
                                                  const std::string& lease) {
    auto gate = DeliveryGate::hold(*app_, handle, "authorizationStateClosing");
    const auto started = std::chrono::steady_clock::now();
    auto closed = telegram_close(*app_, handle, "main");
    EXPECT_EQ(closed.ok() ? std::string("confirmed") : closed.error(), kCloseNotConfirmed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, kCloseConfirmationWait);
    EXPECT_TRUE(eventually([&] { return gate->held(); }, 20s));
    EXPECT_TRUE(registered(*state_, handle));
    EXPECT_EQ(use_count(*state_, lease), 1u);
    return gate;
  }

  ScratchDir dir_;
  TestApp app_;
  TelegramState* state_ = nullptr;
  std::string scope_;
};

TEST_F(RealTdlib, ACreatedClientReachesThePhoneNumberStepAndCloses) {
  const std::string lease = claim(*state_, scope_);
  const std::string handle = create(lease, "main");
  ASSERT_FALSE(handle.empty());
  EXPECT_EQ(use_count(*state_, lease), 1u);
  const auto client = registered(*state_, handle);
  ASSERT_TRUE(client);

  // A second client, of another web view, on another scope.
  const std::string other_lease = claim(*state_, unique_scope("tg-real"), "other");
  const std::string other_handle = create(other_lease, "other");
  ASSERT_TRUE(telegram_send(*app_, other_handle,
                            R"({"@type":"getAuthorizationState","@extra":"theirs"})", "other")
                  .ok());

  ASSERT_TRUE(telegram_send(*app_, handle, kParameters, "main").ok());
  auto ok = wait_for("main", handle, R"("@extra":"params")");
  ASSERT_TRUE(ok) << "no answer to setTdlibParameters";
  EXPECT_NE((*ok)["responseJson"].get<std::string>().find(R"("@type":"ok")"), std::string::npos)
      << (*ok)["responseJson"];
  ASSERT_TRUE(wait_for("main", handle, "authorizationStateWaitPhoneNumber"));
  ASSERT_TRUE(wait_for("other", other_handle, R"("@extra":"theirs")"));

  // Each web view got its own client's outputs only.
  for (const auto& e : telegram_events(*app_, "main")) EXPECT_EQ(e["clientId"], handle);
  for (const auto& e : telegram_events(*app_, "other")) EXPECT_EQ(e["clientId"], other_handle);

  // TDLib works in the client's own folders, with the native values, not the
  // page's.
  EXPECT_FALSE(fs::exists("/page/own"));
  EXPECT_TRUE(fs::exists(fs::path(client->database_path) / "td_test.binlog") ||
              fs::exists(fs::path(client->database_path) / "td.binlog"))
      << client->database_path;

  // The other web view can neither send to the client nor close it.
  auto foreign = telegram_send(*app_, handle, R"({"@type":"getMe"})", "other");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), kForeignClientHandle);
  auto foreign_close = telegram_close(*app_, handle, "other");
  ASSERT_FALSE(foreign_close.ok());
  EXPECT_EQ(foreign_close.error(), kForeignClientHandle);

  close_client(handle, "main");
  EXPECT_FALSE(registered(*state_, handle));
  EXPECT_TRUE(wait_for("main", handle, "authorizationStateClosed"));
  EXPECT_TRUE(eventually([&] { return use_count(*state_, lease) == 0; }));
  close_client(other_handle, "other");
  EXPECT_TRUE(receive_loop_stopped(*state_, 5s));
}

// What the close waits for (tdlib_threads.h) is there to see with this
// TDLib: its first request starts threads of its own, which bear the name
// given to them and, once started, wait for events.
TEST_F(RealTdlib, TheFirstRequestStartsTdlibsThreadsAndTheyComeToWaitForEvents) {
  const std::string lease = claim(*state_, scope_);
  const std::string handle = create(lease, "main");
  ASSERT_FALSE(handle.empty());
  ASSERT_TRUE(telegram_send(*app_, handle, kParameters, "main").ok());
  const auto client = registered(*state_, handle);
  ASSERT_TRUE(client);
  ASSERT_FALSE(client->tdlib_threads.empty());
  for (ThreadId thread : client->tdlib_threads) {
    EXPECT_EQ(file_text("/proc/self/task/" + std::to_string(thread) + "/comm"),
              std::string(kTdlibThreadName) + "\n");
  }
  EXPECT_TRUE(eventually(
      [&] {
        return std::all_of(client->tdlib_threads.begin(), client->tdlib_threads.end(),
                           thread_waits_for_events);
      },
      kLongWait));
  close_client(handle, "main");
}

TEST_F(RealTdlib, AfterARestartTheScopeFindsItsStorageAndKey) {
  std::string lease = claim(*state_, scope_);
  std::string handle = create(lease, "main");
  ASSERT_FALSE(handle.empty());
  const auto first = registered(*state_, handle);
  ASSERT_TRUE(telegram_send(*app_, handle, kParameters, "main").ok());
  ASSERT_TRUE(wait_for("main", handle, "authorizationStateWaitPhoneNumber"));
  close_client(handle, "main");
  stop_app();

  // A new process: leases are gone, the vault and the folders are not.
  start_app();
  lease = claim(*state_, scope_);
  handle = create(lease, "main");
  ASSERT_FALSE(handle.empty());
  const auto second = registered(*state_, handle);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->storage_scope_id, first->storage_scope_id);
  EXPECT_EQ(second->database_path, first->database_path);
  EXPECT_EQ(second->database_key, first->database_key);
  // TDLib opens the database it made before with the key it was given then.
  ASSERT_TRUE(telegram_send(*app_, handle, kParameters, "main").ok());
  auto ok = wait_for("main", handle, R"("@extra":"params")");
  ASSERT_TRUE(ok);
  EXPECT_NE((*ok)["responseJson"].get<std::string>().find(R"("@type":"ok")"), std::string::npos)
      << (*ok)["responseJson"];
  EXPECT_TRUE(wait_for("main", handle, "authorizationStateWaitPhoneNumber"));
}

TEST_F(RealTdlib, AConfirmationLaterThanTheCloseWaitRemovesTheClientWhenItComes) {
  const std::string lease = claim(*state_, scope_);
  const std::string handle = started_client(lease);
  auto gate = close_unconfirmed(handle, lease);

  gate->open();
  EXPECT_TRUE(wait_for("main", handle, "authorizationStateClosed", kLongWait));
  EXPECT_TRUE(eventually([&] { return !registered(*state_, handle); }));
  EXPECT_TRUE(eventually([&] { return use_count(*state_, lease) == 0; }));
  EXPECT_TRUE(receive_loop_stopped(*state_, 10s));
  auto gone = telegram_send(*app_, handle, R"({"@type":"getMe"})", "main");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), kUnknownClientHandle);
  // TDLib has let go of the scope's database: the scope opens again.
  started_client(lease);
}

TEST_F(RealTdlib, AfterAnUnconfirmedCloseTheAppCanGoWhileTdlibStillCloses) {
  const std::string lease = claim(*state_, scope_);
  const std::string handle = started_client(lease);
  auto gate = close_unconfirmed(handle, lease);

  // The app goes with TDLib's confirmation still held back: its end stops
  // the receive thread, which it lets go only then.
  std::thread stopping([&, state = state_] {
    EXPECT_TRUE(eventually(
        [&] {
          std::lock_guard registry(state->registry_mutex);
          return state->receive_loop_stopped;
        },
        20s));
    gate->open();
  });
  app_.reset();
  state_ = nullptr;
  stopping.join();
  EXPECT_TRUE(eventually([] { return receive_threads() == 0; }));

  // TDLib finishes the close with nobody listening. What it still had for
  // that client reaches the next app's receive thread, which drops it, and a
  // client of another scope works.
  start_app();
  const std::string other = started_client(claim(*state_, unique_scope("tg-real")));
  for (const auto& e : telegram_events(*app_, "main")) EXPECT_EQ(e["clientId"], other);
}

}  // namespace
}  // namespace ov::telegram

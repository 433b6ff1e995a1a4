// TDLib clients over the fake TDLib library (for outputs real TDLib never
// gives and a close it never leaves unconfirmed) with leases in the real
// Secret Service: create, send, close, the registry's rules, the receive
// thread's routing and its lifetime.
#include "src/telegram/clients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "src/telegram/receive_loop.h"
#include "src/telegram/request_checks.h"
#include "src/telegram/tdjson_runtime.h"
#include "src/telegram/vault_leases.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/telegram/telegram_test_support.h"

namespace ov::telegram {
namespace {

using namespace ttest;

// Each test gets a scratch directory, a fake TDLib library installed as the app's runtime, and an
// app whose TelegramState it reads directly. Leases are claimed in the real Secret Service, so
// tests skip when it is unavailable.
class FakeClients : public ::testing::Test {
 protected:
  void SetUp() override {
    OV_REQUIRE_SECRET_SERVICE();
    // control() later finds the fake's control block through this installed path.
    resources_ = install_tdjson(dir_.path() / "resources", fake_tdjson_path());
    app_ = make_app(dir_.path() / "data", resources_);
    ASSERT_NE(app_, nullptr);
    // state_ stays null if SetUp returned early, and TearDown relies on that to skip its wait.
    state_ = &app_->state<TelegramState>();
  }

  void TearDown() override {
    if (state_ == nullptr) return;
    // Every client still open is closed by "TDLib", so the receive thread
    // ends before the app goes.
    if (auto* c = control()) {
      // The fake's client threads are joined here, while the fake library is still loaded.
      c->stop_threads();
      // A test may have turned confirmation off; with it back on, any close sent during teardown
      // is answered too.
      c->confirm_close = true;
      std::vector<int> ids;
      {
        // The TDLib ids are copied under the registry lock and pushed only after it is released,
        // so the test holds no registry lock while the receive thread handles the reports.
        std::lock_guard registry(state_->registry_mutex);
        for (const auto& [handle, client] : state_->registry.clients)
          ids.push_back(client.td_client_id);
      }
      for (int id : ids) c->push(testing::closed_update(id));
    }
    // The receive loop stops only once no client is left, which the pushed closed reports bring
    // about.
    EXPECT_TRUE(receive_loop_stopped(*state_, 10s));
  }

  // Null until a create has loaded the fake, which is why TearDown checks it.
  testing::FakeTdjsonControl* control() {
    return fake_control(resources_ / "tdlib" / "libtdjson.so");
  }

  // Verbosity 1 and caller "main" by default; passing std::nullopt as the lease exercises the
  // refusal for a missing capability.
  Result<Json> create(const std::optional<std::string>& lease, std::string_view caller = "main",
                      int verbosity = 1) {
    return telegram_create(*app_, TelegramCreateOptions{verbosity, lease}, caller);
  }
  // A client of a fresh scope; gives (handle, lease).
  std::pair<std::string, std::string> open_client(std::string_view caller = "main") {
    // A fresh scope for each call keeps clients from colliding on a busy scope (kVaultScopeBusy).
    std::string lease = claim(*state_, unique_scope(), caller);
    auto created = create(lease, caller);
    // On failure the test goes on with an empty handle, and the error text appears in the failure
    // message.
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
    return {created.ok() ? (*created)["clientId"].get<std::string>() : "", lease};
  }
  // Gives -1 for a handle that is not registered.
  int td_id(const std::string& handle) {
    auto view = registered(*state_, handle);
    return view ? view->td_client_id : -1;
  }
  // Waits for the `count`th "ov://telegram" event of `label`.
  std::vector<Json> events_after(std::string_view label, std::size_t count) {
    // This returns after `count` events or when eventually gives up, so callers still check the
    // size themselves.
    EXPECT_TRUE(eventually([&] { return telegram_events(*app_, label).size() >= count; }));
    return telegram_events(*app_, label);
  }

  // Members are destroyed in reverse order, so app_ goes before the scratch directory it uses.
  ScratchDir dir_;
  fs::path resources_;
  TestApp app_;
  // Points into app_. A test that resets app_ must clear it, or TearDown would read a dead state.
  TelegramState* state_ = nullptr;
};

TEST_F(FakeClients, CreateGivesAHandleAndRoutesOutputToTheOwnerOnly) {
  auto [handle, lease] = open_client("main");
  // A handle is "tdc." followed by 48 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(handle, std::regex("tdc\\.[0-9a-f]{48}"))) << handle;
  // Creating a client takes exactly one use of its lease.
  EXPECT_EQ(use_count(*state_, lease), 1u);
  auto view = registered(*state_, handle);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->owner_label, "main");
  EXPECT_TRUE(state_->receive_loop_running.load());
  EXPECT_TRUE(eventually([] { return receive_threads() == 1; }));  // once it named itself

  // The spacing and key order here are not normalised. The event must carry this exact text, not a
  // re-serialised copy.
  const std::string output = "{ \"@type\" : \"updateOption\", \"name\":\"x\",\"@client_id\":" +
                             std::to_string(view->td_client_id) + " }";
  control()->push(output);
  auto events = events_after("main", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(),
            Json({{"clientId", handle}, {"responseJson", output}}).dump());  // byte for byte
  // Only the owning web view hears from the client.
  EXPECT_TRUE(telegram_events(*app_, "other").empty());
}

TEST_F(FakeClients, OutputsThatCannotBeRoutedProduceNoEvent) {
  auto [handle, lease] = open_client();
  const std::string id = std::to_string(td_id(handle));
  // The id as a string, a fraction, 2147483648 (one past the int range), 4294967297 (which cut to
  // 32 bits would be 1, the id the fake gives the first client), an unknown id, no id, a byte that
  // is not UTF-8 in "@type", an array, and truncated JSON.
  for (const std::string& bad : {
           R"({"@type":"x","@client_id":")" + id + "\"}",
           R"({"@type":"x","@client_id":)" + id + ".5}",
           std::string(R"({"@type":"x","@client_id":2147483648})"),
           std::string(R"({"@type":"x","@client_id":4294967297})"),
           std::string(R"({"@type":"x","@client_id":999})"),  // no such client
           std::string(R"({"@type":"x"})"),
           "{\"@type\":\"\xFF\",\"@client_id\":" + id + "}",
           "[" + id + "]",
           std::string("{\"@client_id\":") + id,
       })
    control()->push(bad);
  const std::string marker = R"({"@type":"marker","@client_id":)" + id + "}";
  control()->push(marker);
  // Outputs arrive in td_receive's order: once the marker is there, every
  // earlier output was handled.
  auto events = events_after("main", 1);
  ASSERT_EQ(events.size(), 1u);
  // Only the marker became an event, so none of the nine earlier outputs produced one.
  EXPECT_EQ(events[0]["responseJson"], marker);
  // Bad outputs leave the client registered.
  EXPECT_TRUE(registered(*state_, handle));
}

TEST_F(FakeClients, LogVerbosityIsClampedAndTheLogStreamSilenced) {
  // Requested levels are clamped into 0..5. For example, -3 becomes 0, 9 becomes 5, and 2 stays 2.
  for (const auto& [wanted, set] : {std::pair{-3, 0}, {9, 5}, {2, 2}}) {
    SCOPED_TRACE(wanted);
    std::string lease = claim(*state_, unique_scope());
    ASSERT_TRUE(create(lease, "main", wanted).ok());
    auto executed = control()->executed;
    ASSERT_GE(executed.size(), 2u);
    // Each create ends with two td_execute calls in this order: first silence the log stream, then
    // set the verbosity.
    EXPECT_EQ(executed[executed.size() - 2],
              R"({"@type":"setLogStream","log_stream":{"@type":"logStreamEmpty"}})");
    EXPECT_EQ(executed.back(), R"({"@type":"setLogVerbosityLevel","new_verbosity_level":)" +
                                   std::to_string(set) + "}");
  }
}

TEST_F(FakeClients, SendChecksTheRequestThenTheHandleThenInjects) {
  auto [handle, lease] = open_client("main");
  const int id = td_id(handle);
  struct Case {
    std::string handle;
    std::string label;
    std::string request;
    std::string_view expected;
  };
  // A malformed request and a logging request fail before the unknown handle is looked at. "[1]"
  // is sent with a valid handle, so its case does not show where the object check falls relative
  // to the handle checks.
  const Case cases[] = {
      {"tdc.never", "main", "{", kRequestInvalidJson},  // the request is checked first
      {"tdc.never", "main", R"({"@type":"setLogStream"})", kRequestLogging},
      {"tdc.never", "main", R"({"@type":"getMe"})", kUnknownClientHandle},
      {handle, "other", R"({"@type":"getMe"})", kForeignClientHandle},
      {handle, "main", "[1]", kRequestNotObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = telegram_send(*app_, c.handle, c.request, c.label);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  // No refused request reached td_send.
  EXPECT_TRUE(control()->sent.empty());

  // Whitespace and unordered keys are accepted. What td_send gets is compact and key-sorted at
  // every level, addressed to the client's TDLib id, and the command answers null.
  auto sent =
      telegram_send(*app_, handle, R"( {"b":1, "@type":"getMe", "a":{"z":0,"y":1}} )", "main");
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, nullptr);
  ASSERT_EQ(control()->sent.size(), 1u);
  EXPECT_EQ(control()->sent[0],
            (std::pair<int, std::string>{id, R"({"@type":"getMe","a":{"y":1,"z":0},"b":1})"}));
}

TEST_F(FakeClients, SetTdlibParametersGetsTheNativeValues) {
  auto [handle, lease] = open_client("main");
  auto view = registered(*state_, handle);
  ASSERT_TRUE(view);
  // The page's api_id and database_directory are replaced by the app's credentials and the
  // client's own paths and key, while fields like use_message_database pass through.
  ASSERT_TRUE(telegram_send(*app_, handle,
                            R"({"@type":"setTdlibParameters","database_directory":"/page",)"
                            R"("api_id":1,"use_message_database":true})",
                            "main")
                  .ok());
  Json sent = Json::parse(control()->sent.back().second);
  EXPECT_EQ(sent["api_id"], kTestCredentials.api_id);
  EXPECT_EQ(sent["api_hash"], kTestCredentials.api_hash);
  EXPECT_EQ(sent["database_encryption_key"], view->database_key);
  EXPECT_EQ(sent["database_directory"], view->database_path);
  EXPECT_EQ(sent["files_directory"], view->files_path);
  EXPECT_EQ(sent["use_message_database"], true);
  // Each client's storage lies under data/connectors/telegram/<storage scope id>, with "database"
  // and "files" inside it.
  const fs::path storage =
      dir_.path() / "data" / "connectors" / "telegram" / view->storage_scope_id;
  EXPECT_EQ(view->database_path, (storage / "database").string());
  EXPECT_EQ(view->files_path, (storage / "files").string());
}

TEST_F(FakeClients, WithoutCredentialsSetTdlibParametersIsRefused) {
  // The app is built with no credentials. Creating still works, and only setTdlibParameters is
  // refused.
  auto bare = make_app(dir_.path() / "data2", resources_, std::nullopt);
  auto& bare_state = bare->state<TelegramState>();
  std::string lease = claim(bare_state, unique_scope());
  auto created = telegram_create(*bare, TelegramCreateOptions{0, lease}, "main");
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string handle = (*created)["clientId"];
  auto r = telegram_send(*bare, handle, R"({"@type":"setTdlibParameters"})", "main");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kCredentialsMissing);
  // The bare app's client is closed here, because TearDown waits only on the fixture's own app.
  EXPECT_TRUE(telegram_close(*bare, handle, "main").ok());
  EXPECT_TRUE(receive_loop_stopped(bare_state));
}

TEST_F(FakeClients, CloseWaitsForTdlibAndReleasesTheLeaseUseOnce) {
  auto [handle, lease] = open_client("main");
  // A use held by something else shows that the close gives back exactly one.
  {
    // The lock is scoped so that the vault is free again before the close below runs.
    VaultLock vault = lock_connector_vault(*state_);
    ASSERT_TRUE(acquire_capability_use(vault, lease, "main").ok());
  }
  EXPECT_EQ(use_count(*state_, lease), 2u);

  // Only the owner may close, and the refusal leaves the client untouched.
  auto refused = telegram_close(*app_, handle, "other");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kForeignClientHandle);
  const int id = td_id(handle);

  auto closed = telegram_close(*app_, handle, "main");
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(*closed, nullptr);
  // The fake confirms this close by queuing a closed report, which close waits for before
  // unregistering.
  EXPECT_EQ(control()->sent.back(), (std::pair<int, std::string>{id, R"({"@type":"close"})"}));
  EXPECT_FALSE(registered(*state_, handle));
  // The receive thread saw the same report; it may remove after close did.
  auto events = events_after("main", 1);
  EXPECT_EQ(events.back()["responseJson"], testing::closed_update(id));
  // Its only client is gone, so the receive loop ends.
  EXPECT_TRUE(receive_loop_stopped(*state_));
  // Back from 2 to 1: the close gave back only its own use.
  EXPECT_EQ(use_count(*state_, lease), 1u);

  // Closing a handle that is not registered answers null rather than failing, for the owner and
  // for any other caller.
  EXPECT_EQ(telegram_close(*app_, handle, "main").value(), nullptr);  // unknown: null
  EXPECT_EQ(telegram_close(*app_, "tdc.never", "other").value(), nullptr);
}

// ---- A close held until TDLib's threads for the client have started -------------
// (tdlib_threads.h). The fake starts each client's threads at its first
// request, held until the test releases them, as a slow machine holds new
// threads.

const std::string kFirstRequest = R"({"@type":"getOption","name":"version"})";
const std::string kParametersRequest =
    R"({"@type":"setTdlibParameters","use_test_dc":true,"database_directory":"/p/db",)"
    R"("files_directory":"/p/files","database_encryption_key":"cA==","api_id":1,)"
    R"("api_hash":"p","use_file_database":false,"use_chat_info_database":false,)"
    R"("use_message_database":false,"use_secret_chats":false,"system_language_code":"en",)"
    R"("device_model":"t","system_version":"t","application_version":"1.0"})";

// Reads `sent` under the fake's mutex because a Closer thread may be adding to it at the same
// moment.
bool close_sent(testing::FakeTdjsonControl& control, int id) {
  std::lock_guard lock(control.mutex);
  return std::find(control.sent.begin(), control.sent.end(),
                   std::pair<int, std::string>{id, R"({"@type":"close"})"}) != control.sent.end();
}

// Closes the client of "main" under `handle` (TDLib's id `id`), which must
// be answered null once its close went out; how long the command took.
std::chrono::steady_clock::duration timed_close(headless::HeadlessApp& app,
                                                testing::FakeTdjsonControl& control,
                                                const std::string& handle, int id) {
  // Measures the whole command, including any hold waiting for TDLib's threads.
  const auto started = std::chrono::steady_clock::now();
  auto closed = telegram_close(app, handle, "main");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(closed.ok() && closed->is_null()) << (closed.ok() ? closed->dump() : closed.error());
  EXPECT_TRUE(close_sent(control, id));
  return took;
}

// `telegram_close` of "main" on a thread of its own, which the test sees
// holding: sleeping between its looks at TDLib's threads.
class Closer {
 public:
  // The thread records its OS thread id before closing, so holds() can ask whether it sleeps. An
  // id of 0 means the thread has not started yet.
  Closer(headless::HeadlessApp& app, std::string handle)
      : thread_([this, &app, handle] {
          tid_.store(current_thread_id());
          result_ = telegram_close(app, handle, "main");
          done_.store(true);
        }) {}
  // Joining here means no close is still running against the app once the Closer goes.
  ~Closer() {
    if (thread_.joinable()) thread_.join();
  }
  // True only while the close has started, has not returned, and its thread is asleep, meaning it
  // is held waiting for TDLib's threads.
  bool holds() const {
    const int tid = tid_.load();
    return tid != 0 && !done_.load() && thread_sleeps(tid);
  }
  // The join orders the thread's write of result_ before this read.
  const Result<Json>& result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::atomic<int> tid_{0};
  std::atomic<bool> done_{false};
  // Starts as an ok null value, and the closing thread overwrites it.
  Result<Json> result_ = Json();
  // Declared last so that tid_, done_ and result_ are built before the thread starts using them.
  std::thread thread_;
};

TEST_F(FakeClients, ACloseGoesOutOnlyOnceTheThreadsOfTheFirstRequestHaveStarted) {
  auto [handle, lease] = open_client();  // loads the fake
  // Set after open_client, because the fake is loaded only by the create. Creating sends nothing,
  // so no threads start yet.
  control()->threads_per_client = 4;
  const int id = td_id(handle);
  // The first td_send for the client starts its four threads, each held until released.
  ASSERT_TRUE(telegram_send(*app_, handle, kFirstRequest, "main").ok());
  ASSERT_TRUE(telegram_send(*app_, handle, kParametersRequest, "main").ok());

  Closer closer(*app_, handle);
  ASSERT_TRUE(eventually([&] { return closer.holds(); }, kLongWait));
  // While the threads are held, the close request stays unsent.
  EXPECT_FALSE(close_sent(*control(), id));
  // Once the threads run, the held close goes on, and the fake confirms it.
  control()->release_threads();
  const auto& closed = closer.result();
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(*closed, nullptr);
  EXPECT_TRUE(close_sent(*control(), id));
  EXPECT_FALSE(registered(*state_, handle));
  // 0 because nothing else held a use of this lease.
  EXPECT_EQ(use_count(*state_, lease), 0u);
}

TEST_F(FakeClients, ACloseWhoseThreadsNeverStartGoesOutAtTheHoldsLimit) {
  auto [handle, lease] = open_client();  // loads the fake
  control()->threads_per_client = 4;
  const int id = td_id(handle);
  ASSERT_TRUE(telegram_send(*app_, handle, kFirstRequest, "main").ok());
  // The threads are never let go: the close goes out at the hold's limit,
  // and is answered as ever.
  EXPECT_GE(timed_close(*app_, *control(), handle, id), kCloseHoldLimit);
  EXPECT_FALSE(registered(*state_, handle));
}

TEST_F(FakeClients, ACloseGoesOutAtOnceWhenTdlibsThreadsHaveStartedOrNoneWereStarted) {
  struct Case {
    const char* what;
    bool first_request;
  };
  const Case cases[] = {
      {"no request yet, so no threads", false},
      {"its threads wait for events", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [handle, lease] = open_client();  // loads the fake
    // With release already set, threads started later never wait at all.
    control()->threads_per_client = 4;
    control()->release_threads();
    const int id = td_id(handle);
    if (c.first_request) {
      ASSERT_TRUE(telegram_send(*app_, handle, kFirstRequest, "main").ok());
      ASSERT_TRUE(telegram_send(*app_, handle, kParametersRequest, "main").ok());
    }
    // Both cases, with no threads or with threads already running, close well inside the hold
    // limit.
    EXPECT_LT(timed_close(*app_, *control(), handle, id), kCloseHoldLimit);
  }
}

TEST_F(FakeClients, AClientTdlibClosesWhileItsCloseIsHeldIsAnsweredNull) {
  auto [handle, lease] = open_client();  // loads the fake
  control()->threads_per_client = 4;
  const int id = td_id(handle);
  ASSERT_TRUE(telegram_send(*app_, handle, kParametersRequest, "main").ok());
  Closer closer(*app_, handle);
  ASSERT_TRUE(eventually([&] { return closer.holds(); }, kLongWait));
  // TDLib reports the client closed while its close is still held.
  control()->push(testing::closed_update(id));
  const auto& closed = closer.result();
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(*closed, nullptr);
  // No close went out for a client that is gone; its lease use came back.
  EXPECT_FALSE(close_sent(*control(), id));
  EXPECT_FALSE(registered(*state_, handle));
  EXPECT_EQ(use_count(*state_, lease), 0u);
}

// With confirmation off, the close fails after about 5 s, and the client and its lease use stay
// until a closed report arrives later.
TEST_F(FakeClients, AnUnconfirmedCloseFailsAfterFiveSecondsAndALaterReportRemoves) {
  auto [handle, lease] = open_client("main");
  control()->confirm_close = false;
  const auto started = std::chrono::steady_clock::now();
  auto r = telegram_close(*app_, handle, "main");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kCloseNotConfirmed);
  EXPECT_GE(waited, 5s);
  // The 2 s margin above 5 s allows for scheduling delays.
  EXPECT_LT(waited, 7s);
  EXPECT_TRUE(registered(*state_, handle));
  EXPECT_EQ(use_count(*state_, lease), 1u);

  control()->push(testing::closed_update(td_id(handle)));
  EXPECT_TRUE(eventually([&] { return !registered(*state_, handle); }));
  EXPECT_TRUE(eventually([&] { return use_count(*state_, lease) == 0; }));
}

// A close TDLib never confirms, and then the app goes (a test's or a
// program's end): the client's receive thread leaves TDLib and the app's
// state alone from then on, whatever TDLib says later for the client.
TEST_F(FakeClients, AfterAnUnconfirmedCloseTheAppGoesAndTdlibsLaterOutputReachesNothing) {
  auto [handle, lease] = open_client("main");
  const int id = td_id(handle);
  // The close goes out but is never confirmed, so the client stays registered.
  control()->confirm_close = false;
  auto r = telegram_close(*app_, handle, "main");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kCloseNotConfirmed);
  ASSERT_TRUE(registered(*state_, handle));  // so the receive thread still runs

  // The control block is kept across the reset. With state_ null, TearDown returns at once, so
  // this test checks the receive thread's end itself.
  testing::FakeTdjsonControl* tdlib = control();
  app_.reset();
  state_ = nullptr;
  // TDLib's later words for the client: the close confirmed, then an update.
  tdlib->push(testing::closed_update(id));
  tdlib->push(R"({"@type":"updateOption","@client_id":)" + std::to_string(id) + "}");
  // The receive thread exits with the app even though a client was still registered.
  EXPECT_TRUE(eventually([] { return receive_threads() == 0; }));
  EXPECT_EQ(tdlib->pending(), 2u);  // nobody took them
}

TEST_F(FakeClients, OutputForAGoneWebViewIsDroppedButAClosedReportStillRemoves) {
  // The client belongs to "other", whose web view is then closed.
  auto [handle, lease] = open_client("other");
  const int id = td_id(handle);
  ASSERT_TRUE(app_->request_close("other"));
  control()->push(R"({"@type":"updateOption","@client_id":)" + std::to_string(id) + "}");
  // The marker for an unknown id gives no event and does not stop the closed report that follows.
  control()->push(R"({"@type":"marker","@client_id":999})");
  control()->push(testing::closed_update(id));
  EXPECT_TRUE(eventually([&] { return !registered(*state_, handle); }));
  EXPECT_TRUE(eventually([&] { return use_count(*state_, lease) == 0; }));
  // Until the closed report the client stayed registered: it was found, and
  // its output went nowhere.
  EXPECT_TRUE(telegram_events(*app_, "main").empty());
  const auto* gone = app_->closed_window("other");
  ASSERT_NE(gone, nullptr);
  // The closed web view's recorded events include no Telegram output.
  for (const auto& event : gone->events()) EXPECT_NE(event.event, "ov://telegram");
}

TEST_F(FakeClients, CreateRefusalsLeaveTheUseCountAsItWas) {
  // No lease gives kCapabilityRequired, and an unknown lease gives kInvalidVaultCapability.
  auto required = create(std::nullopt);
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error(), kCapabilityRequired);
  auto unknown = create("lease.unknown");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), kInvalidVaultCapability);
  // A lease another web view claimed is unknown to this one, for a client
  // and for a storage wipe alike.
  const std::string theirs = claim(*state_, unique_scope(), "other");
  auto foreign = create(theirs, "main");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), kInvalidVaultCapability);
  auto wiped = telegram_wipe(*app_, theirs, "main");
  ASSERT_FALSE(wiped.ok());
  EXPECT_EQ(wiped.error(), kInvalidVaultCapability);
  // Neither refusal took a use of the other web view's lease.
  EXPECT_EQ(use_count(*state_, theirs), 0u);

  auto [handle, lease] = open_client();
  // A second client on a scope already in use gives kVaultScopeBusy and leaves the single use as
  // it was.
  auto second = create(lease);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kVaultScopeBusy);
  EXPECT_EQ(use_count(*state_, lease), 1u);
}

TEST_F(FakeClients, EightScopesAtMost) {
  std::vector<std::string> handles;
  // Eight fresh scopes fill the limit, and a ninth create is refused with kClientLimitReached.
  for (int i = 0; i < 8; ++i) handles.push_back(open_client().first);
  std::string ninth = claim(*state_, unique_scope());
  auto refused = create(ninth);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kClientLimitReached);
  EXPECT_EQ(use_count(*state_, ninth), 0u);
  {
    std::lock_guard registry(state_->registry_mutex);
    // The refused create left no opening reservation behind for its vault or storage scope.
    EXPECT_TRUE(state_->registry.opening_vault_scopes.empty());
    EXPECT_TRUE(state_->registry.opening_storage_scopes.empty());
  }
  // Closing any one client frees a slot for the ninth.
  ASSERT_TRUE(telegram_close(*app_, handles[3], "main").ok());
  auto created = create(ninth);
  EXPECT_TRUE(created.ok()) << created.error();
}

TEST_F(FakeClients, AFailedOpeningGivesItsReservationAndUseBack) {
  // The resources directory holds no TDLib, so create fails with kRuntimeNotInstalled.
  auto empty = make_app(dir_.path() / "data3", dir_.path() / "no-resources");
  auto& s = empty->state<TelegramState>();
  std::string lease = claim(s, unique_scope());
  auto r = telegram_create(*empty, TelegramCreateOptions{0, lease}, "main");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kRuntimeNotInstalled);
  EXPECT_EQ(use_count(s, lease), 0u);
  // The lock is held to the end of the test while the registry is read.
  std::lock_guard registry(s.registry_mutex);
  EXPECT_TRUE(s.registry.opening_vault_scopes.empty());
  EXPECT_TRUE(s.registry.opening_storage_scopes.empty());
  // A failed opening never starts the receive loop.
  EXPECT_FALSE(s.receive_loop_running.load());
}

TEST_F(FakeClients, TheReceiveThreadEndsAfterTheLastClientAndStartsAgain) {
  auto [first, first_lease] = open_client();
  auto [second, second_lease] = open_client();
  EXPECT_TRUE(eventually([] { return receive_threads() == 1; }));  // two creates, one thread
  // The wait makes sure no second thread appears late for the second client.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(receive_threads(), 1);
  ASSERT_TRUE(telegram_close(*app_, first, "main").ok());
  ASSERT_TRUE(telegram_close(*app_, second, "main").ok());
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(receive_loop_stopped(*state_, 3s));
  // The loop ends within 2.5 s of the last close.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 2500ms);
  EXPECT_TRUE(eventually([] { return receive_threads() == 0; }));

  auto [third, third_lease] = open_client();
  EXPECT_TRUE(state_->receive_loop_running.load());
  EXPECT_TRUE(eventually([] { return receive_threads() == 1; }));
  control()->push(R"({"@type":"again","@client_id":)" + std::to_string(td_id(third)) + "}");
  // Three events for "main": a closed report for each of the two earlier closes, then this output
  // through the restarted thread.
  EXPECT_EQ(events_after("main", 3).back()["responseJson"],
            R"({"@type":"again","@client_id":)" + std::to_string(td_id(third)) + "}");
}

}  // namespace
}  // namespace ov::telegram

// The command dispatcher through the headless shell, without any window: the
// table, exact name matching, argument refusals with their exact texts,
// optional arguments, asynchronous answering and the caller's web view.
#include "src/lib/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "base/version/version.h"
#include "platform/headless/headless_app.h"
#include "src/lib/run.h"
#include "src/lib/services/session.h"
#include "tests/commands/program_app.h"

namespace ov::commands {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Each test gets its own app from program_app(), so commands that leave state behind in one test
// cannot affect another. The helpers below send arguments as JSON text and name the window the
// call comes from.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = program_app();
    // An ASSERT in SetUp stops the test before its body runs, so no test body ever reaches a null
    // app_.
    ASSERT_NE(app_, nullptr);
  }

  // Commands that answer later do so from main-thread work: it is pumped
  // while the test waits.
  Result<Json> call(std::string_view command, std::string_view args_json = "{}",
                    std::string_view label = "main") {
    // invoke_text sends the call as if from the window with this label, and wait_answer blocks for
    // up to ten seconds. The defaults make a call from "main" with an empty object.
    // EachWindowReachesItsOwnCommandsOnly passes other labels to test the window checks.
    return app_->wait_answer(app_->invoke_text(label, command, args_json), 10s);
  }

  // Returns the refusal text. If the call unexpectedly succeeds, it records a failure that shows
  // the value and returns an empty string. A comparison against an expected text then also fails,
  // and RefusalLeavesNothingBehind relies on this empty string to tell success from refusal.
  std::string rejection(std::string_view command, std::string_view args_json = "{}") {
    auto r = call(command, args_json);
    EXPECT_FALSE(r.ok()) << command << " resolved with " << (r.ok() ? r.value().dump() : "");
    return r.ok() ? std::string() : r.error();
  }

  std::unique_ptr<headless::HeadlessApp> app_;
};

// ---- The table --------------------------------------------------------------

TEST(CommandTable, FortyFiveCommandsByWhereTheyRunFourTakeTheCaller) {
  // The table must hold exactly 45 entries. The name set is checked for 45 again below, so a
  // duplicated name would fail that second check.
  auto table = command_table();
  ASSERT_EQ(table.size(), 45u);
  std::set<std::string_view> names, async, ordered, main_later, caller;
  for (const auto& c : table) {
    names.insert(c.name);
    if (c.mode == Mode::async) async.insert(c.name);
    if (c.mode == Mode::ordered) ordered.insert(c.name);
    if (c.mode == Mode::main_later) main_later.insert(c.name);
    if (c.takes_caller) caller.insert(c.name);
    // Compares addresses, so find_command must return the very entry that table yields, not an
    // equal copy of it.
    EXPECT_EQ(find_command(c.name), &c);
    // Exactly one body; a synchronous command has its value, an asynchronous
    // or main-thread-later one answers itself, an ordered one either.
    EXPECT_NE(c.sync != nullptr, c.async != nullptr) << c.name;
    // Together with the exclusive-body check above, a synchronous command has only a sync body,
    // and async and main_later commands have only an async body. An ordered command may have
    // either, as long as it has exactly one.
    if (c.mode == Mode::sync) {
      EXPECT_NE(c.sync, nullptr) << c.name;
    }
    if (c.mode == Mode::async || c.mode == Mode::main_later) {
      EXPECT_NE(c.async, nullptr) << c.name;
    }
  }
  EXPECT_EQ(names.size(), 45u);
  EXPECT_EQ(async, (std::set<std::string_view>{"check_update", "install_update",
                                               "voice_transcription_finish"}));
  // Everything that reaches the credential store, the vault's leases or the
  // TDLib clients, in one order.
  EXPECT_EQ(ordered, (std::set<std::string_view>{
                         "keyring_set", "keyring_delete", "telegram_create", "telegram_send",
                         "telegram_close", "telegram_wipe", "connector_vault_claim",
                         "connector_vault_read", "connector_vault_write", "connector_vault_remove",
                         "connector_vault_wipe", "connector_vault_release"}));
  EXPECT_EQ(main_later, (std::set<std::string_view>{"voice_transcription_status",
                                                    "voice_transcription_begin"}));
  // The four commands that take the caller are all Telegram commands, and each is also in the
  // ordered set checked just above.
  EXPECT_EQ(caller, (std::set<std::string_view>{"telegram_create", "telegram_send",
                                                "telegram_close", "telegram_wipe"}));
}

// Calls every command except those in kOutside with "{}" from "main". A command passes if it
// answers with a value or with any error other than the not-found text, which shows that its name
// reached a body.
TEST_F(Dispatcher, EveryCommandIsHandled) {
  for (const auto& c : command_table()) {
    // Bodies with effects beyond this process: the stored session, the
    // network, the user's browser and notification prompt.
    static const std::set<std::string_view> kOutside = {"keyring_delete", "check_update",
                                                        "install_update", "open_update_download",
                                                        "request_notification_permission"};
    if (kOutside.count(c.name) != 0) continue;
    SCOPED_TRACE(std::string(c.name));
    auto r = call(c.name);
    if (!r.ok()) {
      // The not-found text comes from shell::command_not_found, so this comparison detects a
      // command that fell through the dispatcher to the channel.
      EXPECT_NE(r.error(), shell::command_not_found(c.name));
    }
  }
}

TEST_F(Dispatcher, UnknownNamesAreNotFoundWithTheNameAsSent) {
  // Near misses by case, surrounding whitespace, a trailing embedded NUL, a missing or extra
  // letter, dash or camel case, and a 46-character name. The 11-byte string with its NUL must
  // miss, so lookup compares the full length and does not stop at the NUL.
  const std::vector<std::string> names = {"SET_UNREAD",
                                          "Set_unread",
                                          " set_unread",
                                          "set_unread ",
                                          "set_unread\n",
                                          "\tapp_version",
                                          "",
                                          "set_unrea",
                                          "set_unreadd",
                                          "app_versio",
                                          std::string(46, 'a'),
                                          "plugin:event|listen",
                                          std::string("set_unread\0", 11),
                                          "desktop_message_notification_watchdog_refresH",
                                          "app-version",
                                          "appVersion"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), nullptr);
    bool answered = false;  // outlives the invocation, whose responder answers as it goes
    shell::Invocation inv;
    inv.command = name;
    inv.responder = shell::Responder([&](Result<Json>) { answered = true; });
    // A false return means the dispatcher did not take the invocation and never touched its
    // responder.
    EXPECT_FALSE(invoke_handler(*app_, inv));
    EXPECT_FALSE(answered);  // the channel answers, not the dispatcher
    // Through the whole channel, the refusal repeats the name exactly as sent, with its
    // whitespace, NUL or other characters unchanged.
    EXPECT_EQ(rejection(name), "Command " + name + " not found");
  }
}

// ---- Exact refusal texts ----------------------------------------------------

TEST_F(Dispatcher, RefusalTexts) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  // Boundary cases: 3.0 is refused for its type even though its value is whole, -1 and 4294967296
  // (2^32, one past the u32 maximum) are refused for their value, and an array body like
  // ["secret"] counts as missing every key. Each text names the first key that failed.
  const Case cases[] = {
      {"set_unread", "{}",
       "invalid args `count` for command `set_unread`: command set_unread missing required key "
       "count"},
      {"set_unread", R"({"count":3.0})",
       "invalid args `count` for command `set_unread`: invalid type: floating point `3.0`, "
       "expected u32"},
      {"set_unread", R"({"count":-1})",
       "invalid args `count` for command `set_unread`: invalid value: integer `-1`, expected u32"},
      {"set_unread", R"({"count":4294967296})",
       "invalid args `count` for command `set_unread`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"set_unread", R"({"count":"3"})",
       "invalid args `count` for command `set_unread`: invalid type: string \"3\", expected u32"},
      {"keyring_set", R"({"value":5})",
       "invalid args `value` for command `keyring_set`: invalid type: integer `5`, expected a "
       "string"},
      {"keyring_set", R"(["secret"])",
       "invalid args `value` for command `keyring_set`: command keyring_set missing required key "
       "value"},
      {"autostart_set", R"({"enabled":"true"})",
       "invalid args `enabled` for command `autostart_set`: invalid type: string \"true\", "
       "expected a boolean"},
      {"notify_unread", R"({"count":1,"chatId":1.5})",
       "invalid args `chatId` for command `notify_unread`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"show_incoming_call", R"({"callId":"c","peerId":7,"name":"N"})",
       "invalid args `video` for command `show_incoming_call`: command show_incoming_call missing "
       "required key "
       "video"},
      // Arguments are read in table order: the first refusal names its key.
      {"show_incoming_call", R"({"callId":"c","name":"N"})",
       "invalid args `peerId` for command `show_incoming_call`: command show_incoming_call missing "
       "required key "
       "peerId"},
      {"must_force_update", R"({"current":"1.0.0"})",
       "invalid args `minSupported` for command `must_force_update`: command must_force_update "
       "missing required "
       "key minSupported"},
      {"must_force_update", R"({"current":1,"minSupported":"1.0.0"})",
       "invalid args `current` for command `must_force_update`: invalid type: integer `1`, "
       "expected a string"},
      {"desktop_message_notification_open", R"({"id":-5})",
       "invalid args `id` for command `desktop_message_notification_open`: invalid value: integer "
       "`-5`, expected "
       "u64"},
      {"desktop_call_notification_action", R"({"id":1})",
       "invalid args `action` for command `desktop_call_notification_action`: command "
       "desktop_call_notification_action missing required key action"},
      {"telegram_create", R"({"options":{"vaultCapability":null}})",
       "invalid args `options` for command `telegram_create`: missing field `logVerbosity`"},
      {"telegram_send", R"({"clientId":"tdc.x"})",
       "invalid args `requestJson` for command `telegram_send`: command telegram_send missing "
       "required key "
       "requestJson"},
      {"connector_vault_write", R"({"lease":"l","name":"n","valueBase64":null})",
       "invalid args `valueBase64` for command `connector_vault_write`: invalid type: null, "
       "expected a string"},
      {"voice_transcription_append", R"({"sessionId":"s","data":[1]})",
       "invalid args `data` for command `voice_transcription_append`: invalid type: sequence, "
       "expected a string"},
      {"check_update", R"({"minSupported":5})",
       "invalid args `minSupported` for command `check_update`: invalid type: integer `5`, "
       "expected a string"},
      {"voice_transcription_finish", "{}",
       "invalid args `sessionId` for command `voice_transcription_finish`: command "
       "voice_transcription_finish "
       "missing required key sessionId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // Each refusal must match its text exactly, including the backticks and the quoted value.
    EXPECT_EQ(rejection(c.command, c.args), c.text);
  }
}

TEST_F(Dispatcher, RawBytesBodyRefusesEveryArgumentButCommandsWithoutArgumentsAnswer) {
  // The same call with a raw byte payload instead of JSON.
  auto r = app_->call("main", "keyring_set", std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `value` for command `keyring_set`: command keyring_set expected a value "
            "for key value but "
            "the IPC call used a bytes payload");
  // Even an empty byte payload is refused for telegram_wipe's vaultCapability. In JSON form, an
  // absent vaultCapability passes the argument step (see AcceptedArgumentsReachTheBody), but a
  // byte payload cannot supply any key.
  auto optional = app_->call("main", "telegram_wipe", std::vector<std::uint8_t>{});
  ASSERT_FALSE(optional.ok());
  EXPECT_EQ(optional.error(),
            "invalid args `vaultCapability` for command `telegram_wipe`: command telegram_wipe "
            "expected a value for "
            "key vaultCapability but the IPC call used a bytes payload");
  // app_version reads no arguments, so the payload of byte 1 is never inspected and the call
  // answers normally.
  auto version = app_->call("main", "app_version", std::vector<std::uint8_t>{1});
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.value(), app_version_string());
}

// ---- Accepted arguments reach the body --------------------------------------

TEST_F(Dispatcher, AcceptedArgumentsReachTheBody) {
  // Accepted arguments reach the body: whatever it answers, it is not an
  // argument refusal.
  struct Case {
    const char* command;
    const char* args;
  };
  // Boundaries that must pass: 0 and 4294967295 are the u32 limits, -9223372036854775808 is the
  // smallest i64, and 18446744073709551615 is the largest u64. Keys differing only in case, such
  // as chatid and ChatId, are ignored, and null counts as absent for optional keys.
  const Case cases[] = {
      {"set_unread", R"({"count":3})"},
      {"set_unread", R"({"count":0})"},
      {"set_unread", R"({"count":4294967295})"},
      {"notify_unread", R"({"count":1})"},  // chatId, sender, preview absent
      {"notify_unread", R"({"count":1,"chatId":null,"sender":null,"preview":null})"},
      {"notify_unread",
       R"({"count":1,"chatid":1.5,"ChatId":"x","extra":[1]})"},  // other keys ignored
      {"notify_unread", R"({"count":1,"chatId":-9223372036854775808,"sender":"s","preview":"p"})"},
      {"show_incoming_call", R"({"callId":"c","peerId":7,"name":"N","video":false})"},
      {"must_force_update", R"({"minSupported":"1.0.0"})"},
      {"must_force_update", R"({"current":null,"minSupported":""})"},
      {"desktop_message_notification_open", R"({"id":18446744073709551615})"},
      {"telegram_create", R"({"options":[2,null]})"},
      {"telegram_wipe", "{}"},  // absent here; the body refuses it
      {"connector_vault_write", R"({"lease":"l","name":"n","valueBase64":""})"},
      {"update_target", R"([1,2,3])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = call(c.command, c.args);
    if (!r.ok()) {
      // rfind with position 0 tests whether the error starts with the prefix, so any error from
      // the body is allowed except an argument refusal or the text "no answer".
      EXPECT_NE(r.error().rfind("invalid args `", 0), 0u) << r.error();
      EXPECT_NE(r.error(), "no answer");
    }
  }
}

TEST_F(Dispatcher, ArrayArgumentsLetCommandsWithoutArgumentsAnswer) {
  // An array is not an object, yet commands without arguments ignore it and answer as they would
  // for "{}".
  auto version = call("app_version", "[\"value\"]");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.value(), app_version_string());
  auto identity = call("desktop_identity", "[]");
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity.value()["appVersion"], version.value());
}

TEST_F(Dispatcher, DesktopIdentityKeepsItsKeyOrderThroughTheAnswer) {
  auto identity = call("desktop_identity");
  ASSERT_TRUE(identity.ok());
  std::vector<std::string> keys;
  // items() must give the keys in the order the body set them. A Json type that sorted its keys
  // would put appVersion first and fail this check.
  for (const auto& [k, v] : identity.value().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "os", "arch", "appVersion", "clientHeader",
                                            "deviceHeader", "serverOrigin"}));
  EXPECT_EQ(identity.value()["os"], "linux");
  // As the page receives it: serialised in that order.
  EXPECT_EQ(identity.value().dump().rfind("{\"platform\":\"desktop\",\"os\":\"linux\"", 0), 0u);
}

// The commands of the card windows' pages, each with the one card window
// that may call it.
const std::map<std::string_view, std::string_view> kCardCommands = {
    {"desktop_message_notification_ready", "message-notification"},
    {"desktop_message_notification_open", "message-notification"},
    {"desktop_message_notification_dismiss", "message-notification"},
    {"desktop_message_notification_watchdog_refresh", "message-notification"},
    {"desktop_call_notification_ready", "call-notification"},
    {"desktop_call_notification_action", "call-notification"}};

TEST(CommandTable, EachCardWindowHasItsOwnCardCommands) {
  std::map<std::string_view, std::string_view> card;
  for (const auto& c : command_table()) {
    // Only commands with a non-empty card_window are collected, keyed by name, and the result must
    // match kCardCommands exactly.
    if (!c.card_window.empty()) card.emplace(c.name, c.card_window);
    // Window labels match exactly: every command is allowed in "main", but not in "Main", in an
    // empty label, in an unknown label, or in a card label with a trailing space.
    EXPECT_TRUE(allowed_in_window(c, "main")) << c.name;
    EXPECT_FALSE(allowed_in_window(c, "other")) << c.name;
    EXPECT_FALSE(allowed_in_window(c, "")) << c.name;
    EXPECT_FALSE(allowed_in_window(c, "Main")) << c.name;
    EXPECT_FALSE(allowed_in_window(c, "message-notification ")) << c.name;
  }
  EXPECT_EQ(card, kCardCommands);
}

// Every command from each window: main reaches all 45, each card window its
// own card commands (four for the message card, two for the call card);
// every other call is refused with the window's text before its arguments
// are read, and changes nothing.
TEST_F(Dispatcher, EachWindowReachesItsOwnCommandsOnly) {
  // Commands in kOutside are skipped only when allowed. A refused call never reaches its body, so
  // it can run safely from any other window.
  static const std::set<std::string_view> kOutside = {"keyring_delete", "check_update",
                                                      "install_update", "open_update_download",
                                                      "request_notification_permission"};
  std::map<std::string, std::size_t> reached;
  // "state-probe" appears in no card_window, so every command is refused there. Because the
  // counter only increases for allowed calls, that label never enters reached, and the expected
  // map has three entries.
  for (const char* label : {"main", "message-notification", "call-notification", "state-probe"}) {
    for (const auto& c : command_table()) {
      SCOPED_TRACE(std::string(label) + " " + std::string(c.name));
      const auto card = kCardCommands.find(c.name);
      const bool allowed = label == std::string_view("main") ||
                           (card != kCardCommands.end() && card->second == label);
      if (allowed) ++reached[label];
      if (allowed && kOutside.count(c.name) != 0) continue;
      // Arguments no command accepts, so an allowed command answers with
      // its own refusal or result and changes nothing either.
      auto r = call(c.name, R"({"count":"x","id":"x","scope":1,"value":2})", label);
      const std::string refusal =
          "command " + std::string(c.name) + " is not allowed in window " + label;
      if (allowed) {
        if (!r.ok()) {
          EXPECT_NE(r.error(), refusal);
        }
      } else {
        // Refused calls must fail with the window text, not an argument refusal, which shows the
        // window check runs before the arguments are read.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), refusal);
      }
    }
  }
  EXPECT_EQ(reached, (std::map<std::string, std::size_t>{
                         {"main", 45}, {"message-notification", 4}, {"call-notification", 2}}));
  // After every refusal above, main still answers as normal.
  EXPECT_EQ(call("app_version", "{}", "main").value(), app_version_string());
  EXPECT_EQ(call("set_unread", R"({"count":"x"})", "message-notification").error(),
            "command set_unread is not allowed in window message-notification");
  // A card cannot act on the other card: the message card answers no call,
  // the call card opens no message.
  EXPECT_EQ(call("desktop_call_notification_action", R"({"id":1,"action":"answer"})",
                 "message-notification")
                .error(),
            "command desktop_call_notification_action is not allowed in window "
            "message-notification");
  EXPECT_EQ(call("desktop_message_notification_open", R"({"id":1})", "call-notification").error(),
            "command desktop_message_notification_open is not allowed in window call-notification");
}

TEST_F(Dispatcher, TelegramCommandsNeedTheWebViewOfAWindow) {
  for (const char* command :
       {"telegram_create", "telegram_send", "telegram_close", "telegram_wipe"}) {
    SCOPED_TRACE(command);
    // from_window=false marks a caller that is not a window's web view. The arguments are an empty
    // object, yet the refusal is the caller text, so this check runs before the arguments are
    // read.
    auto pending = app_->invoke("main", command, Json::object(), /*from_window=*/false);
    auto r = pending.wait(5s);
    // wait returns an empty optional if no answer arrives within five seconds, so this asserts
    // both that an answer came and that it is an error.
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error(),
              std::string("command ") + command + " must be invoked from the web view of a window");
  }
  // The other commands ignore the caller.
  auto info = app_->invoke("main", "telegram_info", Json::object(), /*from_window=*/false).wait(5s);
  ASSERT_TRUE(info.has_value());
  if (!info->ok()) {
    EXPECT_EQ(info->error().find("must be invoked from the web view"), std::string::npos);
  }
  auto version =
      app_->invoke("main", "app_version", Json::object(), /*from_window=*/false).wait(5s);
  ASSERT_TRUE(version && version->ok());
}

TEST_F(Dispatcher, RefusalLeavesNothingBehind) {
  for (int i = 0; i < 3; ++i) {
    // A non-empty text shows the call was refused. Running the loop three times, each followed by
    // a successful app_version, shows a refusal leaves no state that blocks later calls.
    EXPECT_NE(rejection("keyring_set", "{}"), "");
    EXPECT_TRUE(call("app_version").ok());
  }
}

// ---- Asynchronous commands --------------------------------------------------

// Holds every worker of the app's task runtime until released, so a test can
// see that an asynchronous command answers from its task, not at once.
class WorkerGate {
 public:
  // Spawns one blocking task per worker and waits until each has started before spawning the next.
  // When the constructor returns, every worker is parked in gate.wait(), so any task spawned
  // afterwards cannot run until release().
  explicit WorkerGate(TaskRuntime& rt) {
    for (unsigned i = 0; i < rt.worker_count(); ++i) {
      std::promise<void> started;
      auto f = started.get_future();
      // The task keeps its own copy of the gate: it may still be waking
      // up after this object is gone.
      rt.spawn([gate = gate_, started = std::move(started)]() mutable {
        started.set_value();
        gate.wait();
      });
      // Without this wait, the constructor could return while a gate task is still queued, leaving
      // a worker free to run the command under test early.
      f.wait();
    }
  }
  // Fulfils the promise, which wakes every task waiting on the shared future at once. std::promise
  // allows set_value only once.
  void release() { release_.set_value(); }

 private:
  // release_ must be declared before gate_: members are built in declaration order, and gate_'s
  // initializer calls release_.get_future().
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
};

// Both argument refusals and the body's session refusal arrive only after the gate opens, which
// shows that async commands read their arguments inside their task, not in the dispatcher.
TEST_F(Dispatcher, AsyncCommandsAnswerFromTheirTask) {
  struct Case {
    const char* command;
    const char* args;
    std::string answer;
  };
  const Case cases[] = {
      {"check_update", R"({"minSupported":5})",
       "invalid args `minSupported` for command `check_update`: invalid type: integer `5`, "
       "expected a string"},
      {"check_update", R"({"minSupported":[]})",
       "invalid args `minSupported` for command `check_update`: invalid type: sequence, expected a "
       "string"},
      {"voice_transcription_finish", R"({"sessionId":1})",
       "invalid args `sessionId` for command `voice_transcription_finish`: invalid type: integer "
       "`1`, expected a "
       "string"},
      {"voice_transcription_finish", R"({"sessionId":"0123"})",
       "VOICE_TRANSCRIPTION_SESSION_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // A new gate per case holds every worker again, since the previous case's gate has already
    // been released.
    WorkerGate gate(app_->tasks());
    auto pending = app_->invoke_text("main", c.command, c.args);
    // The dispatcher has returned; the task cannot have run yet.
    EXPECT_FALSE(pending.answered());
    gate.release();
    // Release happens before the wait, so the task can now take a worker and answer within ten
    // seconds.
    auto answer = pending.wait(10s);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), c.answer);
  }
}

// ---- Bodies that have landed --------------------------------------------------

TEST_F(Dispatcher, VoiceCommandsReachTheirState) {
  auto status = call("voice_transcription_status");
  ASSERT_TRUE(status.ok()) << status.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : status.value().items()) keys.push_back(k);
  // These keys are snake_case, unlike the camelCase keys of desktop_identity. They are also in
  // alphabetical order, so this check alone cannot tell insertion order from sorted order.
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "on_device", "requires_microphone"}));
  EXPECT_EQ(status.value()["requires_microphone"], false);
  // Cancelling an unknown session is not an error: the answer is JSON null.
  EXPECT_EQ(call("voice_transcription_cancel", R"({"sessionId":"nothing"})").value(), nullptr);
  // "AAAA" is a string, so it passes the argument step, and the refusal for the unknown session
  // comes from the body.
  EXPECT_EQ(rejection("voice_transcription_append", R"({"sessionId":"nothing","data":"AAAA"})"),
            "VOICE_TRANSCRIPTION_SESSION_INVALID");
}

TEST_F(Dispatcher, AppVersionEqualsTheIdentityVersion) {
  auto version = call("app_version");
  auto identity = call("desktop_identity");
  ASSERT_TRUE(version.ok() && identity.ok());
  EXPECT_EQ(version.value(), identity.value()["appVersion"]);
  // The client header is "desktop/" followed by the version, so version "1.2.3" would give
  // "desktop/1.2.3". get<std::string>() takes the text out of the Json value so it can be
  // concatenated.
  EXPECT_EQ(identity.value()["clientHeader"], "desktop/" + version.value().get<std::string>());
}

}  // namespace
}  // namespace ov::commands

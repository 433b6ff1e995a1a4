// The five Telegram commands through the dispatcher, as the page calls them:
// argument reading, the calling web view, and the answers' JSON.
#include <gtest/gtest.h>

#include "tests/credentials/keyring_test_env.h"
#include "tests/telegram/telegram_test_support.h"

namespace ov::telegram {
namespace {

using namespace ttest;

// The dispatcher is on, so commands go through argument parsing and the per-window permission
// check. SetUp does not require the Secret Service, so the info test runs without it.
class TelegramCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_ = install_tdjson(dir_.path() / "resources", fake_tdjson_path());
    app_ = make_app(dir_.path() / "data", resources_, kTestCredentials, /*with_dispatcher=*/true);
    ASSERT_NE(app_, nullptr);
  }
  // Whichever test ran, no client may be left keeping the receive loop alive.
  void TearDown() override { EXPECT_TRUE(receive_loop_stopped(app_->state<TelegramState>())); }

  Result<Json> call(std::string_view command, std::string_view args,
                    std::string_view label = "main") {
    // Sends `args` as raw text to `command` on behalf of web view `label`. An answer that does not
    // arrive within 10 s becomes the failure "no answer".
    auto pending = app_->invoke_text(label, command, args);
    auto answer = pending.wait(10s);
    if (!answer) return fail("no answer");
    return *answer;
  }

  ScratchDir dir_;
  fs::path resources_;
  TestApp app_;
};

TEST_F(TelegramCommands, InfoAnswersInItsKeyOrder) {
  auto info = call("telegram_info", "{}");
  ASSERT_TRUE(info.ok()) << info.error();
  // The dump compares text, so the key order is part of the answer. The version is the fake
  // td_execute's version answer.
  EXPECT_EQ(info->dump(),
            R"({"available":true,"configured":true,"version":"0.0-fake","reason":null})");
}

TEST_F(TelegramCommands, ArgumentsAndCallersReachTheBodies) {
  // Claiming a lease and creating a client need the Secret Service.
  OV_REQUIRE_SECRET_SERVICE();
  EXPECT_EQ(call("telegram_create", R"({"options":{"logVerbosity":1}})").error(),
            "connector vault capability is required");
  // An absent vaultCapability and a null one both give the same required error.
  EXPECT_EQ(call("telegram_wipe", "{}").error(), "connector vault capability is required");
  EXPECT_EQ(call("telegram_wipe", R"({"vaultCapability":null})").error(),
            "connector vault capability is required");

  // The claim answers the lease string, which is then passed as vaultCapability.
  auto lease = call("connector_vault_claim", R"({"scope":")" + unique_scope() + "\"}");
  ASSERT_TRUE(lease.ok()) << lease.error();
  const Json options = {{"logVerbosity", 2}, {"vaultCapability", *lease}};
  // A web view other than main reaches no Telegram command; which web view
  // may use a client or a lease is the bodies' own check (clients_test.cpp).
  EXPECT_EQ(call("telegram_create", Json{{"options", options}}.dump(), "other").error(),
            "command telegram_create is not allowed in window other");
  // The web-view check on the line above happens before any lease is looked at.
  auto created = call("telegram_create", Json{{"options", options}}.dump());
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_TRUE(created->is_object());
  // The create answer holds exactly one key, clientId.
  EXPECT_EQ(created->size(), 1u);
  const std::string handle = (*created)["clientId"];
  auto client = registered(app_->state<TelegramState>(), handle);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->owner_label, "main");

  const Json send = {{"clientId", handle}, {"requestJson", R"({"@type":"getMe"})"}};
  auto sent = call("telegram_send", send.dump());
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, nullptr);
  const Json close = {{"clientId", handle}};
  auto closed = call("telegram_close", close.dump());
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(*closed, nullptr);
  // The lease still wipes after its client was closed.
  auto wiped = call("telegram_wipe", Json{{"vaultCapability", *lease}}.dump());
  ASSERT_TRUE(wiped.ok()) << wiped.error();
  EXPECT_EQ(*wiped, nullptr);
}

}  // namespace
}  // namespace ov::telegram

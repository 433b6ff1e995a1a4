// The main window's bridge follows the stored web session: after a write or
// delete through the page commands, documents the main window starts later
// (a reload) begin with the stored session, not the one the process started
// with. The store is the in-memory one: its failures are what the real
// keyring cannot be made to produce.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/headless/headless_app.h"
#include "platform/memory_store/memory_store.h"
#include "src/lib/run.h"
#include "src/lib/services/bridge_text.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using platform::MemoryCredentialStore;
using platform::StoreErrorKind;

class SessionSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("OV_PROXY");
    auto app = headless::build_headless_app(make_app_builder(build_bridge_text()));
    ASSERT_TRUE(app.ok());
    app_ = std::move(app).value();
    ASSERT_TRUE(app_->start().ok());
  }

  Result<shell::Json> call(std::string_view command, std::string_view args_json = "{}") {
    auto answer = app_->invoke_text("main", command, args_json).wait(10s);
    if (!answer) return fail("no answer");
    return *answer;
  }

  const shell::InitScript& main_bridge() {
    return app_->headless_window("main")->config().init_scripts.at(0);
  }

  MemoryCredentialStore store_;
  platform::ScopedCredentialStore scope_{store_};
  std::unique_ptr<headless::HeadlessApp> app_;
};

TEST_F(SessionSeed, StoredAndDeletedSessionsReachTheNextDocument) {
  EXPECT_EQ(main_bridge().source, bridge_text("null"));

  ASSERT_TRUE(call("keyring_set", R"({"value":"tok\"en\n1"})").ok());
  EXPECT_EQ(main_bridge().source, bridge_text(R"("tok\"en\n1")"));
  EXPECT_FALSE(main_bridge().main_frame_only);

  ASSERT_TRUE(call("keyring_set", R"({"value":"two"})").ok());
  EXPECT_EQ(main_bridge().source, bridge_text(R"("two")"));

  ASSERT_TRUE(call("keyring_delete").ok());
  EXPECT_EQ(main_bridge().source, bridge_text("null"));
  // What a restart would read agrees with what a reload sees.
  EXPECT_EQ(build_bridge_text(), bridge_text("null"));
}

TEST_F(SessionSeed, AFailedStoreChangeLeavesTheBridgeAsItWas) {
  ASSERT_TRUE(call("keyring_set", R"({"value":"kept"})").ok());
  const std::string before = main_bridge().source;

  store_.fail_next(MemoryCredentialStore::Operation::write, {StoreErrorKind::failure, "no"});
  EXPECT_FALSE(call("keyring_set", R"({"value":"lost"})").ok());
  EXPECT_EQ(main_bridge().source, before);

  store_.fail_next(MemoryCredentialStore::Operation::remove, {StoreErrorKind::unreachable, "x"});
  EXPECT_FALSE(call("keyring_delete").ok());
  EXPECT_EQ(main_bridge().source, before);
  EXPECT_EQ(build_bridge_text(), before);
}

}  // namespace
}  // namespace ov

// The web-session commands and the session seed against the real Secret
// Service, the refusal texts with faults the keyring cannot be made to
// produce (in-memory store), and the desktop identity.
#include "src/lib/services/session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/version/version.h"
#include "platform/memory_store/memory_store.h"
#include "src/credentials/credentials.h"
#include "src/lib/server_origin.h"
#include "tests/credentials/keyring_test_env.h"

namespace ov {
namespace {

using platform::MemoryCredentialStore;
using platform::StoreErrorKind;
using Op = MemoryCredentialStore::Operation;

std::string stored_session() {
  auto value = credentials::credential_read(credentials::web_session_credential_entry().value());
  return value.ok() ? *value : "<" + credentials::credential_error_text(value.error()) + ">";
}

class SessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    OV_REQUIRE_SECRET_SERVICE();
    ASSERT_TRUE(keyring_delete().ok());
  }
  void TearDown() override {
    withhold_stored_session(false);
    if (!::ov::testing::secret_service_unavailable()) (void)keyring_delete();
  }
};

// A page that started without the stored session (its read ran out of time)
// never had it: its deletions leave it stored, until it stores one of its own.
TEST_F(SessionCommands, AWithheldSessionOutlivesThePagesDeletionsUntilThePageStoresItsOwn) {
  ASSERT_TRUE(keyring_set("stored before").ok());
  withhold_stored_session();
  auto deleted = keyring_delete();
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted->is_null());
  EXPECT_EQ(stored_session(), "stored before");
  EXPECT_TRUE(stored_session_withheld());

  ASSERT_TRUE(keyring_set("the page's own").ok());
  EXPECT_FALSE(stored_session_withheld());
  EXPECT_EQ(stored_session(), "the page's own");
  ASSERT_TRUE(keyring_delete().ok());
  EXPECT_EQ(stored_session(), "<No matching entry found in secure storage>");
}

// Asking to store ends the withholding even when the store refuses: the
// page's later deletion is then its own.
class SessionWithheld : public ::testing::Test {
 protected:
  void TearDown() override { withhold_stored_session(false); }
  MemoryCredentialStore store_;
  platform::ScopedCredentialStore scope_{store_};
};

TEST_F(SessionWithheld, AFailedStoreStillHandsTheEntryBackToThePage) {
  ASSERT_TRUE(keyring_set("stored before").ok());
  withhold_stored_session();
  store_.fail_next(Op::write, {StoreErrorKind::unreachable, "no answer"});
  EXPECT_FALSE(keyring_set("the page's own").ok());
  EXPECT_FALSE(stored_session_withheld());
  ASSERT_TRUE(keyring_delete().ok());
  EXPECT_EQ(stored_session(), "<No matching entry found in secure storage>");
}

TEST_F(SessionCommands, SetStoresTheTextUnchangedAndTheSeedFindsIt) {
  auto set = keyring_set("  refresh-token  ");
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_TRUE(set->is_null());
  EXPECT_EQ(stored_session(), "  refresh-token  ");
  EXPECT_EQ(read_session_seed(), "\"  refresh-token  \"");
}

TEST_F(SessionCommands, SeedIsAJsonStringThatEvaluatesToTheStoredText) {
  const std::string value = "a\"b\\c\nd/\xC3\xA9\x01\t";
  ASSERT_TRUE(keyring_set(value).ok());
  const std::string seed = read_session_seed();
  EXPECT_EQ(seed, "\"a\\\"b\\\\c\\nd/\xC3\xA9\\u0001\\t\"");
  EXPECT_EQ(nlohmann::json::parse(seed).get<std::string>(), value);
}

TEST_F(SessionCommands, SeedIsNullWithoutAnEntry) {
  EXPECT_EQ(read_session_seed(), "null");
  ASSERT_TRUE(keyring_set("t").ok());
  ASSERT_TRUE(keyring_delete().ok());
  EXPECT_EQ(read_session_seed(), "null");
}

TEST_F(SessionCommands, DeleteWithoutAnEntryResolvesWithNullEveryTime) {
  for (int i = 0; i < 2; ++i) {
    auto deleted = keyring_delete();
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_TRUE(deleted->is_null());
  }
}

TEST_F(SessionCommands, ValueTheStoreRefusesRejectsAndKeepsThePreviousOne) {
  ASSERT_TRUE(keyring_set("previous").ok());
  auto refused = keyring_set(std::string(1281, 'x'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_session_seed(), "\"previous\"");
  ASSERT_TRUE(keyring_set(std::string(1280, 'x')).ok());
  EXPECT_EQ(stored_session(), std::string(1280, 'x'));
}

TEST_F(SessionCommands, LaterSetWins) {
  ASSERT_TRUE(keyring_set("one").ok());
  ASSERT_TRUE(keyring_set("two").ok());
  EXPECT_EQ(read_session_seed(), "\"two\"");
}

// Faults a real keyring cannot be made to produce on demand.
class SessionCommandFaults : public ::testing::Test {
 protected:
  MemoryCredentialStore store_;
  platform::ScopedCredentialStore scope_{store_};
};

TEST_F(SessionCommandFaults, StoreErrorsRejectWithTheLayersText) {
  ASSERT_TRUE(keyring_set("kept").ok());

  store_.fail_next(Op::write, {StoreErrorKind::failure, "the daemon said no"});
  auto set = keyring_set("lost");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "Platform secure storage failure: the daemon said no");

  store_.fail_next(Op::write, {StoreErrorKind::unreachable, "no session bus"});
  EXPECT_EQ(keyring_set("lost").error(), "Couldn't access platform secure storage: no session bus");

  store_.fail_next(Op::remove, {StoreErrorKind::unreachable, "no session bus"});
  auto deleted = keyring_delete();
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "Couldn't access platform secure storage: no session bus");

  store_.fail_next(Op::remove, {StoreErrorKind::failure, "busy"});
  EXPECT_EQ(keyring_delete().error(), "Platform secure storage failure: busy");

  EXPECT_EQ(read_session_seed(), "\"kept\"");
}

TEST_F(SessionCommandFaults, ValueThatIsNoUtf8IsRefusedAndNothingStored) {
  auto set = keyring_set("bad\xFF");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "Data is not UTF-8 encoded");
  EXPECT_EQ(store_.size(), 0u);
}

// Only a store that cannot be reached at all is noted (start-up then says
// that the session cannot be kept); a read that reached it clears the note.
TEST_F(SessionCommandFaults, AReadNotesAStoreThatCannotBeReached) {
  store_.fail_next(Op::read, {StoreErrorKind::unreachable, "no session bus"});
  EXPECT_EQ(read_session_seed(), "null");
  EXPECT_EQ(unreachable_session_store(), "no session bus");
  EXPECT_EQ(read_session_seed(), "null");  // no entry: the store answered
  EXPECT_EQ(unreachable_session_store(), std::nullopt);
  store_.fail_next(Op::read, {StoreErrorKind::failure, "busy"});
  EXPECT_EQ(read_session_seed(), "null");
  EXPECT_EQ(unreachable_session_store(), std::nullopt);
}

TEST_F(SessionCommandFaults, SeedIsNullWhenTheEntryCannotBeRead) {
  ASSERT_TRUE(keyring_set("kept").ok());
  store_.fail_next(Op::read, {StoreErrorKind::unreachable, "no session bus"});
  EXPECT_EQ(read_session_seed(), "null");
  store_.fail_next(Op::read, {StoreErrorKind::failure, "busy"});
  EXPECT_EQ(read_session_seed(), "null");
  store_.put({"app.orvella.desktop", "session", "session.app.orvella.desktop", "", "", {0x61}});
  EXPECT_EQ(read_session_seed(), "null");
  store_.put({"app.orvella.desktop",
              "session",
              "session.app.orvella.desktop",
              "",
              "",
              {0x3D, 0xD8}});  // a lone high surrogate
  EXPECT_EQ(read_session_seed(), "null");
}

TEST(DesktopIdentity, SevenTextFieldsInOrder) {
  const auto identity = desktop_identity().value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : identity.items()) {
    keys.push_back(key);
    EXPECT_TRUE(value.is_string()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "os", "arch", "appVersion", "clientHeader",
                                            "deviceHeader", "serverOrigin"}));
  const std::string version = app_version_string();
  EXPECT_EQ(identity["platform"], "desktop");
  EXPECT_EQ(identity["os"], "linux");
  EXPECT_EQ(identity["arch"], "x86_64");
  EXPECT_EQ(identity["appVersion"], version);
  EXPECT_EQ(identity["clientHeader"], "desktop/" + version);
  EXPECT_EQ(identity["deviceHeader"], "Orvella Desktop Linux x86_64 " + version);
  EXPECT_EQ(identity["serverOrigin"], server_origin());
  EXPECT_EQ(identity.dump().substr(0, 48), R"({"platform":"desktop","os":"linux","arch":"x86_6)");
}

TEST(DesktopIdentity, AppVersionIsTheIdentitysVersion) {
  auto version = app_version();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, app_version_string());
  EXPECT_EQ(version->get<std::string>(),
            desktop_identity().value()["appVersion"].get<std::string>());
}

}  // namespace
}  // namespace ov

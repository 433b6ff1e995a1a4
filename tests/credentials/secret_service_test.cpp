// The credential layer against the real Secret Service (gnome-keyring under
// scripts/test-env.sh): what reaches the keyring, what comes back, and what an
// item written by another program reads as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret_service/secret_service_store.h"
#include "src/credentials/credentials.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/credentials/store_cases.h"

namespace ov::credentials {
namespace {

using ov::testing::raw_clear;
using ov::testing::raw_items;
using ov::testing::raw_store;
using namespace std::string_literals;
using ov::testing::utf16le;
namespace store_cases = ov::testing::store_cases;

// The keyring through raw libsecret calls.
class RawKeyring final : public ov::testing::RawStore {
 public:
  void put(std::string_view service, std::string_view account, std::string_view target,
           const std::vector<std::uint8_t>& blob) override {
    raw_store(service, account, target, blob);
  }
  std::vector<std::vector<std::uint8_t>> blobs(std::string_view target) override {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& item : raw_items(target)) out.push_back(std::move(item.secret));
    return out;
  }
  void clear(std::string_view target) override { raw_clear(target); }
};

class SecretServiceCredentials : public ::testing::Test {
 protected:
  void SetUp() override { OV_REQUIRE_SECRET_SERVICE(); }
  Entry entry(std::string_view account) { return entries_.entry(account); }
  Entry session() { return entries_.session(); }

  RawKeyring raw_;
  ov::testing::StoreEntries entries_{raw_, "app.orvella.test-" + std::to_string(::getpid())};
  const std::string& service_ = entries_.service();
};

TEST_F(SecretServiceCredentials, WebSessionIsStoredInTheSharedForm) {
  Entry s = session();
  ASSERT_TRUE(credential_write(s, "token-\xC3\xA9").ok());

  auto items = raw_items("session.app.orvella.desktop");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].schema, ov::platform::kSecretServiceSchemaName);
  EXPECT_EQ(items[0].attributes,
            (std::map<std::string, std::string>{{"account", "session"},
                                                {"service", "app.orvella.desktop"},
                                                {"target", "session.app.orvella.desktop"}}));
  EXPECT_EQ(items[0].label, "Orvella: session");
  // The value goes out as "application/octet-stream"; gnome-keyring keeps no
  // content type and reports "text/plain" for every item, so it is not checked.
  EXPECT_EQ(items[0].secret, utf16le(u"token-\u00E9"));

  EXPECT_EQ(credential_read(s).value(), "token-\xC3\xA9");
}

TEST_F(SecretServiceCredentials, ItemWrittenByAnotherProgramReadsAsTheSameText) {
  Entry s = session();
  raw_store("app.orvella.desktop", "session", "session.app.orvella.desktop",
            utf16le(u"from elsewhere \U0001F600"));
  EXPECT_EQ(credential_read(s).value(), "from elsewhere \xF0\x9F\x98\x80");
}

TEST_F(SecretServiceCredentials, RoundTripsAndWriteTwiceKeepsOneItem) {
  store_cases::round_trips_and_write_twice_keeps_one_item(entry("round-trip"), raw_);
}

TEST_F(SecretServiceCredentials, LongestValueIsStoredAndOneMoreIsRefusedKeepingTheOld) {
  store_cases::longest_value_is_stored_and_one_more_is_refused(entry("limit"), raw_);
}

TEST_F(SecretServiceCredentials, BlobsThatAreNoUtf16ReadAsBadEncoding) {
  store_cases::blobs_that_are_no_utf16_read_as_bad_encoding(entry("bad-blob"), raw_);
}

TEST_F(SecretServiceCredentials, MissingEntriesAreMissingNotFailures) {
  store_cases::missing_entries_are_missing_not_failures(entry("never-written"), raw_);
}

TEST_F(SecretServiceCredentials, TargetNamesOneItemWhateverElseItsAttributesSay) {
  Entry e = entry("shared");
  // Another program left an item with this target under a different account.
  raw_store(service_, "someone-else", e.target(), utf16le(u"stale"));
  ASSERT_TRUE(credential_write(e, "fresh").ok());
  auto items = raw_items(e.target());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes["account"], "shared");
  EXPECT_EQ(credential_read(e).value(), "fresh");

  raw_store(service_, "someone-else", e.target(), utf16le(u"stale"));
  ASSERT_TRUE(credential_delete(e).ok());
  EXPECT_TRUE(raw_items(e.target()).empty());
}

TEST_F(SecretServiceCredentials, LongestAccountIsAcceptedByTheStore) {
  Entry e = entry(std::string(513, 'u'));
  ASSERT_TRUE(credential_write(e, "v").ok());
  EXPECT_EQ(credential_read(e).value(), "v");
  EXPECT_FALSE(credential_open(service_, std::string(514, 'u')).ok());
}

TEST_F(SecretServiceCredentials, CallsFromSeveralThreadsAtOnce) {
  std::vector<Entry> entries;
  for (int t = 0; t < 4; ++t) entries.push_back(entry("thread-" + std::to_string(t)));
  store_cases::calls_from_several_threads_at_once(entries);
}

}  // namespace
}  // namespace ov::credentials

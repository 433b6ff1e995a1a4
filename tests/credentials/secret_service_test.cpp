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

namespace ov::credentials {
namespace {

using ov::testing::raw_clear;
using ov::testing::raw_items;
using ov::testing::raw_store;
using namespace std::string_literals;
using ov::testing::utf16le;

class SecretServiceCredentials : public ::testing::Test {
 protected:
  void SetUp() override { OV_REQUIRE_SECRET_SERVICE(); }
  void TearDown() override {
    for (const auto& target : used_) raw_clear(target);
  }

  // An entry of this process's own service, so that test binaries running at
  // the same time never share an item.
  Entry entry(std::string_view account) {
    auto opened = credential_open(service_, account);
    EXPECT_TRUE(opened.ok());
    used_.push_back(opened->target());
    return std::move(opened).value();
  }
  Entry session() {
    auto opened = web_session_credential_entry();
    used_.push_back(opened->target());
    return std::move(opened).value();
  }

  std::string service_ = "app.orvella.test-" + std::to_string(::getpid());
  std::vector<std::string> used_;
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
  Entry e = entry("round-trip");
  ASSERT_TRUE(credential_write(e, "first").ok());
  ASSERT_TRUE(credential_write(e, "second").ok());
  EXPECT_EQ(raw_items(e.target()).size(), 1u);
  EXPECT_EQ(credential_read(e).value(), "second");

  ASSERT_TRUE(credential_write(e, "").ok());
  EXPECT_EQ(credential_read(e).value(), "");

  const std::string text =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80 "
      "\"q\" \\ \n\0end"s;
  ASSERT_TRUE(credential_write(e, text).ok());
  EXPECT_EQ(credential_read(e).value(), text);
}

TEST_F(SecretServiceCredentials, LongestValueIsStoredAndOneMoreIsRefusedKeepingTheOld) {
  Entry e = entry("limit");
  const std::string longest(1280, 'x');
  ASSERT_TRUE(credential_write(e, longest).ok());
  EXPECT_EQ(credential_read(e).value(), longest);

  auto refused = credential_write(e, std::string(1281, 'y'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(credential_error_text(refused.error()),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(credential_read(e).value(), longest);

  // Surrogate pairs count as two code units.
  std::string pairs;
  for (int i = 0; i < 640; ++i) pairs += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(credential_write(e, pairs).ok());
  EXPECT_EQ(credential_read(e).value(), pairs);
  EXPECT_EQ(raw_items(e.target())[0].secret.size(), 2560u);
  EXPECT_FALSE(credential_write(e, pairs + "\xF0\x9F\x98\x80").ok());
  EXPECT_EQ(credential_read(e).value(), pairs);
}

TEST_F(SecretServiceCredentials, BlobsThatAreNoUtf16ReadAsBadEncoding) {
  Entry e = entry("bad-blob");
  const std::vector<std::vector<std::uint8_t>> blobs = {
      {0x61, 0x00, 0x62},    // odd length
      {0x61},                // one byte
      utf16le(u"ok\xD83D"),  // high surrogate at the end
      utf16le(u"\xDE00"
              u"ok"),  // lone low surrogate
  };
  for (const auto& blob : blobs) {
    raw_store(service_, "bad-blob", e.target(), blob);
    auto read = credential_read(e);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::bad_value_encoding);
    EXPECT_EQ(credential_error_text(read.error()), "Data is not UTF-8 encoded");
  }
}

TEST_F(SecretServiceCredentials, MissingEntriesAreMissingNotFailures) {
  Entry e = entry("never-written");
  auto read = credential_read(e);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ErrorKind::missing_entry);
  auto deleted = credential_delete(e);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, ErrorKind::missing_entry);

  ASSERT_TRUE(credential_write(e, "v").ok());
  ASSERT_TRUE(credential_delete(e).ok());
  EXPECT_TRUE(raw_items(e.target()).empty());
  EXPECT_EQ(credential_delete(e).error().kind, ErrorKind::missing_entry);
  EXPECT_EQ(credential_read(e).error().kind, ErrorKind::missing_entry);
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
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  std::vector<Entry> entries;
  for (int t = 0; t < kThreads; ++t) entries.push_back(entry("thread-" + std::to_string(t)));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string value = "v" + std::to_string(t) + "-" + std::to_string(r);
        if (!credential_write(entries[t], value).ok()) ++failures[t];
        auto read = credential_read(entries[t]);
        if (!read.ok() || *read != value) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace ov::credentials

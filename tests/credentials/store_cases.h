// Cases every real credential store runs through the credential layer (the
// Secret Service in secret_service_test.cpp, the Windows credential manager
// in tests/windows): each function is the body of one test, given entries of
// the test's own service and the store seen directly, as another program
// would see it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/credentials/credentials.h"
#include "tests/credentials/keyring_test_env.h"

namespace ov::testing {

using namespace std::string_literals;

// The store without the layer.
class RawStore {
 public:
  virtual ~RawStore() = default;
  // Writes an item as another program would (replacing one with the same
  // target and account).
  virtual void put(std::string_view service, std::string_view account, std::string_view target,
                   const std::vector<std::uint8_t>& blob) = 0;
  // The blob of every item the store holds under `target`.
  virtual std::vector<std::vector<std::uint8_t>> blobs(std::string_view target) = 0;
  // Removes every item under `target`.
  virtual void clear(std::string_view target) = 0;
};

// The entries a test opens: of a service of this process's own (so that test
// binaries running at the same time never share an item), and the web
// session's; each is removed from the store when the object goes.
class StoreEntries {
 public:
  StoreEntries(RawStore& raw, std::string service) : raw_(raw), service_(std::move(service)) {}
  ~StoreEntries() {
    for (const auto& target : used_) raw_.clear(target);
  }
  StoreEntries(const StoreEntries&) = delete;
  StoreEntries& operator=(const StoreEntries&) = delete;

  const std::string& service() const { return service_; }
  credentials::Entry entry(std::string_view account) {
    return track(credentials::credential_open(service_, account));
  }
  credentials::Entry session() { return track(credentials::web_session_credential_entry()); }

 private:
  credentials::Entry track(credentials::CredentialResult<credentials::Entry> opened) {
    EXPECT_TRUE(opened.ok());
    used_.push_back(opened->target());
    return std::move(opened).value();
  }

  RawStore& raw_;
  std::string service_;
  std::vector<std::string> used_;
};

// A value with letters of several scripts, a pair, quotes, a backslash, a
// line break and a NUL.
inline const std::string kRoundTripText =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80 "
    "\"q\" \\ \n\0end"s;

// Stored blobs that are no UTF-16 text.
inline std::vector<std::vector<std::uint8_t>> not_utf16_blobs() {
  return {
      {0x61, 0x00, 0x62},    // odd length
      {0x61},                // one byte
      utf16le(u"ok\xD83D"),  // high surrogate at the end
      utf16le(u"\xDE00"
              u"ok"),  // lone low surrogate
  };
}

namespace store_cases {

using credentials::credential_delete;
using credentials::credential_error_text;
using credentials::credential_read;
using credentials::credential_write;
using credentials::Entry;
using credentials::ErrorKind;

inline void round_trips_and_write_twice_keeps_one_item(const Entry& e, RawStore& raw) {
  ASSERT_TRUE(credential_write(e, "first").ok());
  ASSERT_TRUE(credential_write(e, "second").ok());
  EXPECT_EQ(raw.blobs(e.target()).size(), 1u);
  EXPECT_EQ(credential_read(e).value(), "second");

  ASSERT_TRUE(credential_write(e, "").ok());
  EXPECT_EQ(credential_read(e).value(), "");

  ASSERT_TRUE(credential_write(e, kRoundTripText).ok());
  EXPECT_EQ(credential_read(e).value(), kRoundTripText);
}

inline void longest_value_is_stored_and_one_more_is_refused(const Entry& e, RawStore& raw) {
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
  const auto stored = raw.blobs(e.target());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].size(), 2560u);
  EXPECT_FALSE(credential_write(e, pairs + "\xF0\x9F\x98\x80").ok());
  EXPECT_EQ(credential_read(e).value(), pairs);
}

inline void blobs_that_are_no_utf16_read_as_bad_encoding(const Entry& e, RawStore& raw) {
  for (const auto& blob : not_utf16_blobs()) {
    raw.put(e.service(), e.account(), e.target(), blob);
    auto read = credential_read(e);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::bad_value_encoding);
    EXPECT_EQ(credential_error_text(read.error()), "Data is not UTF-8 encoded");
  }
}

inline void missing_entries_are_missing_not_failures(const Entry& e, RawStore& raw) {
  auto read = credential_read(e);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ErrorKind::missing_entry);
  EXPECT_EQ(credential_error_text(read.error()), "No matching entry found in secure storage");
  auto deleted = credential_delete(e);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, ErrorKind::missing_entry);

  ASSERT_TRUE(credential_write(e, "v").ok());
  ASSERT_TRUE(credential_delete(e).ok());
  EXPECT_TRUE(raw.blobs(e.target()).empty());
  EXPECT_EQ(credential_delete(e).error().kind, ErrorKind::missing_entry);
  EXPECT_EQ(credential_read(e).error().kind, ErrorKind::missing_entry);
}

inline void calls_from_several_threads_at_once(const std::vector<Entry>& entries) {
  constexpr int kRounds = 8;
  std::vector<int> failures(entries.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < entries.size(); ++t) {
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
  for (std::size_t t = 0; t < entries.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace store_cases
}  // namespace ov::testing

// The credential layer against the system's credential manager (Wine's, in
// the private prefix of scripts/test-windows.sh): what reaches the store,
// what comes back, and what a credential written by another program reads
// as. The same cases as the Secret Service tests (tests/credentials).
#include <windows.h>
// After <windows.h>, which it needs.
#include <gtest/gtest.h>
#include <wincred.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/credential_manager_store.h"
#include "src/credentials/credentials.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/credentials/store_cases.h"

namespace ov::credentials {
namespace {

using namespace std::string_literals;
using ov::testing::utf16le;
namespace store_cases = ov::testing::store_cases;

// Each byte becomes one wide character of the same value, so only ASCII text comes through as the
// same characters; every target and user name passed here is ASCII.
std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A credential as the system reports it.
struct RawCredential {
  DWORD type = 0;
  DWORD flags = 0;
  DWORD persist = 0;
  DWORD attribute_count = 0;
  std::wstring target;
  std::wstring user;
  std::wstring alias;
  std::wstring comment;
  std::vector<std::uint8_t> blob;
};

// Gives nullopt whenever CredReadW fails, a missing credential included, and reads null name,
// alias and comment pointers as empty strings so that tests can compare them directly.
std::optional<RawCredential> raw_read(std::string_view target) {
  PCREDENTIALW c = nullptr;
  if (!::CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &c)) return std::nullopt;
  RawCredential raw{
      c->Type,
      c->Flags,
      c->Persist,
      c->AttributeCount,
      c->TargetName != nullptr ? c->TargetName : L"",
      c->UserName != nullptr ? c->UserName : L"",
      c->TargetAlias != nullptr ? c->TargetAlias : L"",
      c->Comment != nullptr ? c->Comment : L"",
      std::vector<std::uint8_t>(c->CredentialBlob, c->CredentialBlob + c->CredentialBlobSize)};
  ::CredFree(c);
  return raw;
}

// Writes a generic credential straight through the system, as another
// program would.
void raw_write(std::string_view target, std::string_view user, std::vector<std::uint8_t> blob) {
  std::wstring t = wide(target);
  std::wstring u = wide(user);
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = t.data();
  c.UserName = u.data();
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  // An empty blob is written as a null pointer with size zero.
  c.CredentialBlob = blob.empty() ? nullptr : blob.data();
  ASSERT_TRUE(::CredWriteW(&c, 0)) << ::GetLastError();
}

// The blob of every credential the system holds under `target`.
std::vector<std::vector<std::uint8_t>> raw_blobs(std::string_view target) {
  std::vector<std::vector<std::uint8_t>> out;
  DWORD count = 0;
  PCREDENTIALW* list = nullptr;
  // A failed enumeration, such as no credential under that name, gives an empty list rather than a
  // test failure.
  if (!::CredEnumerateW(wide(target).c_str(), 0, &count, &list)) return out;
  for (DWORD i = 0; i < count; ++i) {
    // Only entries whose target equals `target` exactly are kept, so the count is of that single
    // name.
    if (list[i]->TargetName == nullptr || list[i]->TargetName != wide(target)) continue;
    const BYTE* blob = list[i]->CredentialBlob;
    out.emplace_back(blob, blob + list[i]->CredentialBlobSize);
  }
  ::CredFree(list);
  return out;
}

// The credential manager through raw Cred* calls.
class RawCredentialManager final : public ov::testing::RawStore {
 public:
  // The first argument is ignored: the credential manager names a credential by its target alone,
  // and the account is written as its user name.
  void put(std::string_view, std::string_view account, std::string_view target,
           const std::vector<std::uint8_t>& blob) override {
    raw_write(target, account, blob);
  }
  std::vector<std::vector<std::uint8_t>> blobs(std::string_view target) override {
    return raw_blobs(target);
  }
  // The result of CredDeleteW is not checked, so clearing a target that holds nothing does not
  // fail.
  void clear(std::string_view target) override {
    ::CredDeleteW(wide(target).c_str(), CRED_TYPE_GENERIC, 0);
  }
};

class CredentialManager : public ::testing::Test {
 protected:
  Entry entry(std::string_view account) { return entries_.entry(account); }
  Entry session() { return entries_.session(); }

  RawCredentialManager raw_;
  // The process id in the prefix gives each test process its own target names.
  ov::testing::StoreEntries entries_{raw_,
                                     "app.orvella.test-" + std::to_string(::GetCurrentProcessId())};
};

// Checks each field of the stored record, not just the round trip: generic type, enterprise
// persistence, no attributes, user "session" and a comment of at most 256 characters.
TEST_F(CredentialManager, WebSessionIsStoredInTheSharedForm) {
  Entry s = session();
  ASSERT_TRUE(credential_write(s, "token-\xC3\xA9").ok());

  auto raw = raw_read("session.app.orvella.desktop");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(raw->flags, 0u);
  EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->attribute_count, 0u);
  EXPECT_EQ(raw->target, L"session.app.orvella.desktop");
  EXPECT_EQ(raw->user, L"session");
  EXPECT_EQ(raw->alias, L"");
  EXPECT_FALSE(raw->comment.empty());
  EXPECT_LE(raw->comment.size(), 256u);
  // UTF-16 little-endian, no terminating NUL.
  EXPECT_EQ(raw->blob, utf16le(u"token-\u00E9"));

  EXPECT_EQ(credential_read(s).value(), "token-\xC3\xA9");
}

// A blob holding a UTF-16 surrogate pair reads back as the matching four-byte UTF-8 sequence.
TEST_F(CredentialManager, CredentialWrittenByAnotherProgramReadsAsTheSameText) {
  Entry s = session();
  raw_write("session.app.orvella.desktop", "session", utf16le(u"from elsewhere \U0001F600"));
  EXPECT_EQ(credential_read(s).value(), "from elsewhere \xF0\x9F\x98\x80");
}

TEST_F(CredentialManager, RoundTripsAndWriteTwiceKeepsOneCredential) {
  store_cases::round_trips_and_write_twice_keeps_one_item(entry("round-trip"), raw_);
}

TEST_F(CredentialManager, LongestValueIsStoredAndOneMoreIsRefusedKeepingTheOld) {
  store_cases::longest_value_is_stored_and_one_more_is_refused(entry("limit"), raw_);
}

TEST_F(CredentialManager, BlobsThatAreNoUtf16ReadAsBadEncoding) {
  store_cases::blobs_that_are_no_utf16_read_as_bad_encoding(entry("bad-blob"), raw_);
}

TEST_F(CredentialManager, MissingEntriesAreMissingNotFailures) {
  store_cases::missing_entries_are_missing_not_failures(entry("never-written"), raw_);
}

// A credential already stored under the same target with another user name is replaced, not
// duplicated: one blob remains, and its user becomes the entry's account.
TEST_F(CredentialManager, TargetNamesOneCredentialWhateverItsUserSays) {
  Entry e = entry("shared");
  raw_write(e.target(), "someone-else", utf16le(u"stale"));
  ASSERT_TRUE(credential_write(e, "fresh").ok());
  EXPECT_EQ(raw_blobs(e.target()).size(), 1u);
  EXPECT_EQ(raw_read(e.target())->user, L"shared");
  EXPECT_EQ(credential_read(e).value(), "fresh");
}

// Under Wine: the credential manager keeps each credential under a registry
// key named after its target, and a key name has at most 255 characters.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(CredentialManager, LongestAccountIsAcceptedByTheStore) {
  if (under_wine()) GTEST_SKIP() << "Wine stores no target name over 255 characters";
  // An account of 513 characters makes a target name longer than 255, which is why the test is
  // skipped under Wine; the stored user name keeps all 513 characters.
  Entry e = entry(std::string(513, 'u'));
  auto written = credential_write(e, "v");
  ASSERT_TRUE(written.ok()) << credential_error_text(written.error());
  EXPECT_EQ(credential_read(e).value(), "v");
  EXPECT_EQ(raw_read(e.target())->user.size(), 513u);
}

// One entry per thread, with four distinct accounts, so the threads write to different credentials
// at the same time.
TEST_F(CredentialManager, CallsFromSeveralThreadsAtOnce) {
  std::vector<Entry> entries;
  for (int t = 0; t < 4; ++t) entries.push_back(entry("thread-" + std::to_string(t)));
  store_cases::calls_from_several_threads_at_once(entries);
}

}  // namespace
}  // namespace ov::credentials

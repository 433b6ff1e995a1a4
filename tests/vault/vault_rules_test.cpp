// The connector vault without a keyring: the token, account, index and value
// rules as tables, the lease state and its operations, the lock-order checks,
// and the store faults a real keyring cannot be made to show (over the
// in-memory store double). The same commands against the real Secret Service
// are in vault_keyring_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_store/memory_store.h"
#include "src/telegram/connector_vault.h"
#include "src/telegram/vault_entries.h"
#include "src/telegram/vault_leases.h"
#include "src/telegram/vault_native.h"
#include "tests/vault/vault_test_support.h"

namespace ov::telegram {
namespace {

using platform::MemoryCredentialStore;
using platform::StoreError;
using platform::StoreErrorKind;
using testing::answer_of;
using testing::kHolder;
using testing::refusal;
using testing::ScopedRandom;
using testing::ScriptedRandom;
using Names = std::vector<std::string>;
using Op = MemoryCredentialStore::Operation;

// Claims the scope for kHolder and unwraps the answer as the lease string. Tests call it only
// where the claim is meant to succeed.
std::string lease_of(TelegramState& telegram, std::string_view scope) {
  return answer_of(connector_vault_claim(telegram, kHolder, scope)).get<std::string>();
}

// ---- Names ------------------------------------------------------------------

TEST(VaultTokens, RuleTable) {
  // One row of the token table: the text, and whether is_vault_token should accept it.
  struct Case {
    std::string text;
    bool valid;
  };
  // 160 characters is the longest accepted token and 161 is refused. The accepted characters shown
  // are ASCII letters, digits, '-', '.', ':' and '_'. Space, '/', '+', a non-ASCII letter and an
  // embedded NUL are refused. The NUL case is built with an explicit length of 3 so the string is
  // not cut short at the NUL.
  const Case cases[] = {
      {std::string(160, 'a'), true},
      {std::string(161, 'a'), false},
      {"", false},
      {"a", true},
      {"AZaz09-.:_", true},
      {"caf\xC3\xA9", false},  // a non-ASCII letter
      {"a b", false},
      {"a/b", false},
      {"a+b", false},
      {std::string("a\0b", 3), false},
  };
  // Each row is checked on its own, so one wrong row does not hide the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_vault_token(c.text), c.valid);
  }
}

// The account is the scope's length in decimal, a colon, the scope, a colon, then the name.
TEST(VaultEntries, AccountIsLengthPrefixed) {
  // "connect" has 7 characters, so it gives "7:connect:refresh".
  EXPECT_EQ(vault_account("connect", "refresh"), "7:connect:refresh");
  // The length prefix keeps ("a", "b:c") and ("a:b", "c") apart. Their joined text is the same,
  // but the prefixes are 1 and 3.
  EXPECT_EQ(vault_account("a", "b:c"), "1:a:b:c");
  EXPECT_EQ(vault_account("a:b", "c"), "3:a:b:c");

  // Both entries must open, because their tokens are valid even though they contain colons.
  auto first = open_vault_entry("a", "b:c");
  auto second = open_vault_entry("a:b", "c");
  ASSERT_TRUE(first.ok() && second.ok());
  // The target is the account followed by a dot and the service name. Two accounts that differ
  // therefore give two different store targets.
  EXPECT_EQ(first->target(), "1:a:b:c.app.orvella.connector-vault");
  EXPECT_EQ(second->target(), "3:a:b:c.app.orvella.connector-vault");
  EXPECT_EQ(first->service(), "app.orvella.connector-vault");

  // The longest account: two tokens of 160 characters.
  auto longest = open_vault_entry(std::string(160, 's'), std::string(160, 'n'));
  ASSERT_TRUE(longest.ok());
  // 325 = 3 digits for "160" + 1 colon + 160 + 1 colon + 160.
  EXPECT_EQ(longest->account().size(), 325u);
}

// Every token fault gives the same error text, whether the scope or the name is bad: empty, too
// long, or non-ASCII.
TEST(VaultEntries, OpeningChecksScopeThenName) {
  EXPECT_EQ(open_vault_entry("", "n").error(), "invalid connector vault token");
  EXPECT_EQ(open_vault_entry("s", std::string(161, 'n')).error(), "invalid connector vault token");
  EXPECT_EQ(open_vault_entry("s", "caf\xC3\xA9").error(), "invalid connector vault token");
}

// Only these three exact names are refused as native-only.
TEST(VaultEntries, NativeOnlyNamesAreExact) {
  for (const char* name :
       {"__index__", "telegram.tdlib.storage-scope.v1", "telegram.tdlib.database-key.v1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reject_native_only_name(name).error(), "connector secret is native-only");
  }
  // Near misses all pass: a shorter prefix, an extra suffix, other letter case, another version,
  // or a leading character. The comparison is exact and case-sensitive.
  for (const char* name : {"__index", "__index__x", "__INDEX__", "telegram.tdlib.database-key.v2",
                           "xtelegram.tdlib.storage-scope.v1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(reject_native_only_name(name).ok());
  }
}

// ---- The index ----------------------------------------------------------------

TEST(VaultIndex, ReadingTable) {
  // One row of the index table: stored text, whether it must be rejected as corrupt, and the names
  // expected otherwise.
  struct Case {
    std::string text;
    bool corrupt;
    Names names;
  };
  // A valid index is a JSON array of strings, with JSON whitespace (space, tab, CR, LF) allowed
  // around it. Order and duplicates are kept as read. Escapes are decoded. Names are not checked
  // against the token rule, so "bad name" with its space is accepted. Non-string elements,
  // objects, a bare string, empty or blank text, trailing content, form feed, a trailing comma,
  // comments, an unpaired surrogate escape and null are all corrupt.
  const Case cases[] = {
      {"[\"a\"]", false, {"a"}},
      {"  [\"a\"]  ", false, {"a"}},
      {"\t\r\n[ \"a\" , \"b\" ]\n", false, {"a", "b"}},
      {"[]", false, {}},
      {"[\"b\",\"a\",\"a\"]", false, {"b", "a", "a"}},  // taken as stored
      {"[\"\\u0041\\n\",\"bad name\"]", false, {"A\n", "bad name"}},
      {"[1,2]", true, {}},
      {"[\"a\",1]", true, {}},
      {"{}", true, {}},
      {"{\"a\":\"b\"}", true, {}},
      {"\"a\"", true, {}},
      {"", true, {}},
      {"   ", true, {}},
      {"[\"a\"]x", true, {}},
      {"[\"a\"] [\"b\"]", true, {}},
      {"[\"a\"]\f", true, {}},  // not JSON whitespace
      {"[\"a\",]", true, {}},
      {"[\"a\"] // note", true, {}},
      {"[\"\\ud800\"]", true, {}},  // an escaped unpaired surrogate
      {"null", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto names = parse_vault_index(c.text);
    // Every corrupt form maps to one error text, so callers cannot tell which fault was found.
    if (c.corrupt) {
      ASSERT_FALSE(names.ok());
      EXPECT_EQ(names.error(), "connector vault index is corrupt");
    } else {
      // The parse error is streamed into the failure message to show why a valid row failed.
      ASSERT_TRUE(names.ok()) << names.error();
      EXPECT_EQ(names.value(), c.names);
    }
  }
}

// Adding the names in the order zeta, alpha, Beta still gives a sorted list. 'B' (0x42) sorts
// before 'a' (0x61).
TEST(VaultIndex, AddingSortsByBytesAndRemovesDuplicates) {
  Names names;
  for (const char* name : {"zeta", "alpha", "Beta"}) names = index_with_name(names, name);
  EXPECT_EQ(names, (Names{"Beta", "alpha", "zeta"}));
  // Serialisation is compact, with no spaces after the commas.
  EXPECT_EQ(serialize_vault_index(names).value(), "[\"Beta\",\"alpha\",\"zeta\"]");
  // Adding a name that is already present returns an equal list.
  EXPECT_EQ(index_with_name(names, "alpha"), names);
  // Duplicates read from a stored index go when a name is added.
  EXPECT_EQ(index_with_name({"b", "a", "b"}, "c"), (Names{"a", "b", "c"}));
  // Byte order, not letters: digits and capitals before lower case, ":" after "9".
  EXPECT_EQ(index_with_name({"b", "B", "9", ":", "_", "-"}, "."),
            (Names{"-", ".", "9", ":", "B", "_", "b"}));
  // Non-ASCII bytes (from an index written elsewhere) sort after ASCII.
  EXPECT_EQ(index_with_name({"\xC3\xA9"}, "z"), (Names{"z", "\xC3\xA9"}));
}

TEST(VaultIndex, RemovingKeepsTheOrderOfTheRest) {
  // Every copy of the removed name goes. The rest are not re-sorted: c,a,c,b becomes a,b.
  EXPECT_EQ(index_without_name({"c", "a", "c", "b"}, "c"), (Names{"a", "b"}));
  // Removing a name that is absent returns the list unchanged, still unsorted.
  EXPECT_EQ(index_without_name({"c", "a"}, "x"), (Names{"c", "a"}));
}

TEST(VaultIndex, SerialisingEscapesAndRefusesNonText) {
  // Quote, backslash and newline are written as JSON escapes.
  EXPECT_EQ(serialize_vault_index({"a\"b", "c\\d", "e\nf"}).value(),
            "[\"a\\\"b\",\"c\\\\d\",\"e\\nf\"]");
  // A valid multi-byte UTF-8 sequence is written as raw bytes, not escaped.
  EXPECT_EQ(serialize_vault_index({"\xC3\xA9"}).value(), "[\"\xC3\xA9\"]");
  // A lone 0xFF byte is not valid UTF-8, so serialisation fails rather than writing a broken
  // index.
  EXPECT_EQ(serialize_vault_index({"\xFF"}).error(), "connector vault index failed");
}

// ---- Values -------------------------------------------------------------------

TEST(VaultValues, RuleTable) {
  // One row of the value table: the value, and whether is_valid_vault_value should accept it.
  struct Case {
    std::string value;
    bool valid;
  };
  // Values are standard base64. The length must be a multiple of 4, and '=' padding may only end
  // the text, at most two characters. Empty is valid. URL-safe '-' and '_', spaces, three or more
  // '=', and padding in the middle are refused. The limit is on encoded length: 98,304 characters
  // pass, and 98,308 (one more group) fail. 98,302 characters plus "==" is exactly 98,304, so it
  // passes.
  const Case cases[] = {
      {"", true},
      {"AAAA", true},
      {"AB==", true},
      {"AAA=", true},
      {"AB+/", true},
      {"AAAAAB==", true},
      {"AB=A", false},
      {"A===", false},
      {"====", false},
      {"AAA", false},
      {"A=A=", false},
      {"AA-_", false},
      {"AAAA====", false},
      {"AA==AAAA", false},
      {"AA A", false},
      {std::string(98'304, 'A'), true},
      {std::string(98'308, 'A'), false},
      {std::string(98'302, 'A') + "==", true},
  };
  for (const auto& c : cases) {
    // Long rows are traced by their length, so a failure does not print tens of kilobytes.
    SCOPED_TRACE(c.value.size() > 16 ? std::to_string(c.value.size()) + " characters" : c.value);
    EXPECT_EQ(is_valid_vault_value(c.value), c.valid);
  }
}

// ---- Leases -------------------------------------------------------------------

TEST(VaultLeases, LeaseHasTheTokenForm) {
  // A lease is "lease." followed by 48 lowercase hex digits, 54 characters in all. That is 24
  // random bytes. It also passes the token rule, so it can be sent back as a token. A claim for
  // another scope gets a different lease.
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  ASSERT_EQ(lease.size(), 54u);
  EXPECT_EQ(lease.substr(0, 6), "lease.");
  EXPECT_EQ(lease.find_first_not_of("0123456789abcdef", 6), std::string::npos) << lease;
  EXPECT_TRUE(is_vault_token(lease));
  EXPECT_NE(lease_of(telegram, "other"), lease);
}

TEST(VaultLeases, HexDigitsFollowTheBytesInOrder) {
  // The scripted source yields the byte 0x0F for the draw, so every one of the 24 bytes is 0x0F.
  ScriptedRandom fixed({0x0F});
  ScopedRandom installed(fixed);
  std::string expected = "lease.";
  // Each byte becomes two digits, high nibble first, zero-padded and lowercase: 0x0F gives "0f",
  // never "f" or "0F".
  for (int i = 0; i < 24; ++i) expected += "0f";
  EXPECT_EQ(generate_lease().value(), expected);
}

// A row gives the byte pattern for each successive draw, whether the claim should succeed, and how
// many draws it should take.
TEST(VaultLeases, ClaimDrawsAtMostThreeCandidates) {
  // Candidates 1..3 are drawn in turn; a candidate equal to a held lease collides.
  struct Case {
    std::vector<std::uint8_t> patterns;
    bool claimed;
    int draws;
  };
  // The held lease is drawn from 0x11, so any candidate drawn from 0x11 collides. The last row
  // collides three times and is refused. The fourth pattern, 0x22, is never drawn.
  const Case cases[] = {
      {{0x22}, true, 1},
      {{0x11, 0x22}, true, 2},
      {{0x11, 0x11, 0x22}, true, 3},
      {{0x11, 0x11, 0x11, 0x22}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draws);
    TelegramState telegram;
    {
      // This source is installed only for the inner block, so the held lease always comes from
      // 0x11 and the row's script starts fresh.
      ScriptedRandom first({0x11});
      ScopedRandom installed(first);
      lease_of(telegram, "held");
    }
    ScriptedRandom source(c.patterns);
    ScopedRandom installed(source);
    auto claimed = connector_vault_claim(telegram, kHolder, "other");
    EXPECT_EQ(source.draws, c.draws);
    if (c.claimed) {
      EXPECT_TRUE(claimed.ok());
    } else {
      EXPECT_EQ(refusal(claimed), "connector vault capability collision");
      // A refused claim leaves no trace: each map still holds only the entry from "held".
      VaultLock vault = lock_connector_vault(telegram);
      EXPECT_EQ(vault.state().claims.size(), 1u);
      EXPECT_EQ(vault.state().capabilities.size(), 1u);
      EXPECT_EQ(vault.state().use_counts.size(), 1u);
    }
  }
}

TEST(VaultLeases, FailingRandomGeneratorFailsTheClaim) {
  TelegramState telegram;
  // The generator fails on the first draw. The claim is refused with the randomness error, and no
  // claim is recorded.
  ScriptedRandom failing({}, /*failing=*/true);
  ScopedRandom installed(failing);
  EXPECT_EQ(refusal(connector_vault_claim(telegram, kHolder, "scope")),
            "secure connector vault randomness is unavailable");
  VaultLock vault = lock_connector_vault(telegram);
  EXPECT_TRUE(vault.state().claims.empty());
}

TEST(VaultLeases, ClaimChecksTheTokenAndTheExistingClaim) {
  TelegramState telegram;
  // The scope must pass the token rule. Empty and 161-character scopes are refused before any
  // lease is made.
  EXPECT_EQ(refusal(connector_vault_claim(telegram, kHolder, "")), "invalid connector vault token");
  EXPECT_EQ(refusal(connector_vault_claim(telegram, kHolder, std::string(161, 's'))),
            "invalid connector vault token");
  std::string first = lease_of(telegram, std::string(160, 's'));
  // One scope takes one live claim. A second claim is refused while the first lease is held.
  EXPECT_EQ(refusal(connector_vault_claim(telegram, kHolder, std::string(160, 's'))),
            "connector vault scope is already claimed");
  // Releasing answers null. It frees the scope, and a fresh claim gets a newly drawn lease.
  EXPECT_TRUE(answer_of(connector_vault_release(telegram, kHolder, first)).is_null());
  std::string second = lease_of(telegram, std::string(160, 's'));
  EXPECT_NE(second, first);
}

TEST(VaultLeases, StateKeepsItsInvariants) {
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  VaultLock vault = lock_connector_vault(telegram);
  // A claim fills three maps that must agree. Capabilities map the lease to its scope, claims map
  // the scope back to the lease, and the use count starts at 0. No cleanup reservation is made.
  const ConnectorVaultState& s = vault.state();
  EXPECT_EQ(s.capabilities.at(lease), "scope");
  EXPECT_EQ(s.claims.at("scope"), lease);
  EXPECT_EQ(s.use_counts.at(lease), 0u);
  EXPECT_TRUE(s.destructive_cleanup.empty());
}

TEST(VaultLeases, UseCountsRiseAndFall) {
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  VaultLock vault = lock_connector_vault(telegram);
  auto& counts = vault.state().use_counts;

  // Acquiring returns the lease's scope and adds one use.
  EXPECT_EQ(acquire_capability_use(vault, lease, kHolder).value(), "scope");
  EXPECT_EQ(counts.at(lease), 1u);
  EXPECT_TRUE(capability_in_use(vault, lease));
  // A decrement counts only when the scope given matches the lease's scope. A wrong scope or an
  // unknown lease leaves the count alone.
  decrement_capability_use(vault, lease, "other");  // not the lease's scope
  EXPECT_EQ(counts.at(lease), 1u);
  decrement_capability_use(vault, "lease.unknown", "scope");
  EXPECT_EQ(counts.at(lease), 1u);
  decrement_capability_use(vault, lease, "scope");
  EXPECT_EQ(counts.at(lease), 0u);
  // A decrement at 0 stays at 0 instead of wrapping around.
  decrement_capability_use(vault, lease, "scope");  // never below 0
  EXPECT_EQ(counts.at(lease), 0u);
  EXPECT_FALSE(capability_in_use(vault, lease));

  // Acquiring needs a known lease.
  EXPECT_EQ(acquire_capability_use(vault, "lease.unknown", kHolder).error(),
            "invalid connector vault capability");
  // The count is set directly through the lock's state, to reach the limit without 2^64 acquires.
  counts.at(lease) = UINT64_MAX;
  // At the maximum, acquiring is refused and the count is left as it was, not wrapped to 0.
  EXPECT_EQ(acquire_capability_use(vault, lease, kHolder).error(),
            "connector vault capability use overflow");
  EXPECT_EQ(counts.at(lease), UINT64_MAX);
}

TEST(VaultLeases, ReleaseCapabilityUseTakesTheLock) {
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  {
    VaultLock vault = lock_connector_vault(telegram);
    ASSERT_TRUE(acquire_capability_use(vault, lease, kHolder).ok());
  }
  release_capability_use(telegram, lease, "scope");
  VaultLock vault = lock_connector_vault(telegram);
  EXPECT_EQ(vault.state().use_counts.at(lease), 0u);
}

TEST(VaultLeases, ReservationRefusesPageAndNativeUse) {
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  VaultLock vault = lock_connector_vault(telegram);
  // A lease with no uses can be reserved for destructive cleanup. A second reservation is refused
  // with the same text as a lease in use.
  ASSERT_TRUE(reserve_for_destructive_cleanup(vault, lease).ok());
  EXPECT_EQ(reserve_for_destructive_cleanup(vault, lease).error(),
            "connector vault capability is in use by an opening or active operation");
  // While reserved, renderer resolution and acquiring a use are both refused, and the count stays
  // 0.
  EXPECT_EQ(resolve_renderer_capability(vault, lease, kHolder).error(),
            "connector vault capability is reserved for destructive cleanup");
  EXPECT_EQ(acquire_capability_use(vault, lease, kHolder).error(),
            "connector vault capability is reserved for destructive cleanup");
  EXPECT_EQ(vault.state().use_counts.at(lease), 0u);
  // A plain lookup still answers with the scope. Releasing the capability returns false, so the
  // reserved lease stays.
  EXPECT_EQ(lookup_vault_capability(vault, lease, kHolder).value(),
            "scope");  // the lookup does not refuse
  EXPECT_FALSE(release_vault_capability(vault, lease));

  // Unreserving needs the scope that was reserved. A wrong scope leaves the reservation in place.
  unreserve_destructive_cleanup(vault, lease, "other");  // not the wiped scope: stays
  EXPECT_TRUE(vault.state().destructive_cleanup.contains(lease));
  unreserve_destructive_cleanup(vault, lease, "scope");
  EXPECT_TRUE(vault.state().destructive_cleanup.empty());
  EXPECT_EQ(resolve_renderer_capability(vault, lease, kHolder).value(), "scope");

  // Once a use is held, a reservation is refused. The two states exclude each other in both
  // directions.
  ASSERT_TRUE(acquire_capability_use(vault, lease, kHolder).ok());
  EXPECT_EQ(reserve_for_destructive_cleanup(vault, lease).error(),
            "connector vault capability is in use by an opening or active operation");
}

TEST(VaultLeases, ReleasingUnknownLeaseSucceedsAndChangesNothing) {
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  // Releasing a well-formed but unknown lease answers null and changes nothing. A string that
  // fails the token rule is still refused.
  EXPECT_TRUE(answer_of(connector_vault_release(telegram, kHolder, "lease.unknown")).is_null());
  EXPECT_EQ(refusal(connector_vault_release(telegram, kHolder, "lease unknown")),
            "invalid connector vault token");
  VaultLock vault = lock_connector_vault(telegram);
  EXPECT_EQ(vault.state().claims.at("scope"), lease);
  // An unknown lease still held somewhere is cleared from there.
  vault.state().use_counts.emplace("lease.stray", 0);
  EXPECT_TRUE(release_vault_capability(vault, "lease.stray"));
  EXPECT_FALSE(vault.state().use_counts.contains("lease.stray"));
}

TEST(VaultLeases, ReleaseRefusesALeaseInUse) {
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  {
    VaultLock vault = lock_connector_vault(telegram);
    ASSERT_TRUE(acquire_capability_use(vault, lease, kHolder).ok());
  }
  // Release is refused while the lease has a use.
  EXPECT_EQ(refusal(connector_vault_release(telegram, kHolder, lease)),
            "connector vault capability is in use by an active native client");
  release_capability_use(telegram, lease, "scope");
  EXPECT_TRUE(answer_of(connector_vault_release(telegram, kHolder, lease)).is_null());
  // A second release of the same lease also answers null instead of failing.
  EXPECT_TRUE(
      answer_of(connector_vault_release(telegram, kHolder, lease)).is_null());  // again: no error
  VaultLock vault = lock_connector_vault(telegram);
  // After release, all three maps are empty: nothing of the lease remains.
  EXPECT_TRUE(vault.state().capabilities.empty() && vault.state().claims.empty() &&
              vault.state().use_counts.empty());
}

TEST(VaultLeases, ReleaseRefusesWhileAClientUsesTheScope) {
  TelegramState telegram;
  std::string lease = lease_of(telegram, "scope");
  {
    // The registry is changed under its own lock before calling release. Release checks the
    // registry itself, and does so without the vault lock held.
    std::lock_guard registry(telegram.registry_mutex);
    // A native client bound to the lease's scope blocks release with the same text as a counted
    // use.
    telegram.registry.clients["tdc.x"].vault_scope = "scope";
  }
  EXPECT_EQ(refusal(connector_vault_release(telegram, kHolder, lease)),
            "connector vault capability is in use by an active native client");
  {
    std::lock_guard registry(telegram.registry_mutex);
    telegram.registry.clients.clear();
  }
  EXPECT_TRUE(answer_of(connector_vault_release(telegram, kHolder, lease)).is_null());
}

TEST(VaultLeases, LeasesEndWithTheProcessState) {
  std::string lease;
  {
    // Leases live only in the TelegramState that made them. A second state, as after a restart,
    // does not know the old lease.
    TelegramState earlier;
    lease = lease_of(earlier, "scope");
  }
  TelegramState later;  // as after a restart
  // Read and wipe refuse the stale lease, but the scope is free to claim again in the new state.
  EXPECT_EQ(refusal(connector_vault_read(later, kHolder, lease, "name")),
            "invalid connector vault capability");
  UnboundTdlibStorage storage;
  EXPECT_EQ(refusal(connector_vault_wipe(later, storage, kHolder, lease)),
            "invalid connector vault capability");
  EXPECT_TRUE(connector_vault_claim(later, kHolder, "scope").ok());
}

// ---- Checks that come before the lease -----------------------------------------

TEST(VaultCommands, NameAndValueAreCheckedBeforeTheLease) {
  TelegramState telegram;
  // "lease.unknown" is a well-formed token. The native-only name and the bad value are reported
  // before the lease is looked up.
  EXPECT_EQ(refusal(connector_vault_write(telegram, kHolder, "lease.unknown", "__index__", "AAAA")),
            "connector secret is native-only");
  EXPECT_EQ(refusal(connector_vault_write(telegram, kHolder, "lease.unknown", "n", "AAA")),
            "invalid connector vault value");
  EXPECT_EQ(refusal(connector_vault_read(telegram, kHolder, "lease.unknown", kDatabaseKeyName)),
            "connector secret is native-only");
  EXPECT_EQ(
      refusal(connector_vault_remove(telegram, kHolder, "lease.unknown", kStorageBindingName)),
      "connector secret is native-only");
  // Only when name and value pass does the unknown lease itself cause the refusal.
  for (auto answer : {connector_vault_read(telegram, kHolder, "lease.unknown", "n"),
                      connector_vault_write(telegram, kHolder, "lease.unknown", "n", "AAAA"),
                      connector_vault_remove(telegram, kHolder, "lease.unknown", "n")}) {
    EXPECT_EQ(refusal(answer), "invalid connector vault capability");
  }
}

// ---- Lock order -----------------------------------------------------------------

TEST(VaultLockOrderDeathTest, RegistryIsNeverAskedUnderTheVaultLock) {
  // The threadsafe style re-runs the test binary for the death statement, so the child starts with
  // fresh lock state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TelegramState telegram;
  // Asking the registry while the vault lock is held stops the process with this message. This
  // enforces the order "registry, then vault" for the vault commands.
  EXPECT_DEATH(
      {
        VaultLock vault = lock_connector_vault(telegram);
        (void)vault_scope_has_native_client(telegram, "scope");
      },
      "client registry consulted while the connector vault lock is held");
}

TEST(VaultLockOrderDeathTest, VaultLockIsNotTakenTwiceOnOneThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TelegramState telegram;
  // Taking the vault lock again on the thread that already holds it is detected and stops the
  // process with this message.
  EXPECT_DEATH(
      {
        VaultLock vault = lock_connector_vault(telegram);
        release_capability_use(telegram, "lease.x", "scope");
      },
      "connector vault lock taken again by the thread that holds it");
}

TEST(VaultLockOrder, GuardTracksTheHoldingThread) {
  TelegramState telegram;
  EXPECT_FALSE(vault_lock_held_by_this_thread(telegram));
  {
    // Ownership by this thread follows the guard through a move. It is cleared only when the last
    // guard ends.
    VaultLock vault = lock_connector_vault(telegram);
    EXPECT_TRUE(vault_lock_held_by_this_thread(telegram));
    VaultLock moved = std::move(vault);
    EXPECT_TRUE(vault_lock_held_by_this_thread(telegram));
  }
  EXPECT_FALSE(vault_lock_held_by_this_thread(telegram));
  // The registry lock may be taken inside the vault lock by others (the
  // Telegram storage wipe does); only the vault commands refuse to.
  EXPECT_FALSE(vault_scope_has_native_client(telegram, "scope"));
}

// ---- Store faults (in-memory store double) ----------------------------------------

// Fails the next write or delete of one target; everything else reaches the
// in-memory store.
class TargetFaults final : public platform::CredentialStore {
 public:
  // The first write to the armed target clears the arming and queues one write failure in the
  // memory store, so exactly that call fails. Later writes of the same target go through.
  platform::StoreResult<void> write(const platform::CredentialItem& item,
                                    std::span<const std::uint8_t> blob) override {
    if (item.target == fail_write_of) {
      fail_write_of.clear();
      memory.fail_next(Op::write, {StoreErrorKind::failure, "injected write failure"});
    }
    return memory.write(item, blob);
  }
  // Reads are not intercepted. Read faults are queued on memory directly.
  platform::StoreResult<platform::SecretBytes> read(std::string_view target) override {
    return memory.read(target);
  }
  // Same one-shot arming as write, for deletes.
  platform::StoreResult<void> remove(std::string_view target) override {
    if (target == fail_remove_of) {
      fail_remove_of.clear();
      memory.fail_next(Op::remove, {StoreErrorKind::failure, "injected delete failure"});
    }
    return memory.remove(target);
  }

  // memory receives every call and holds the stored entries. The two target fields are cleared
  // once they fire.
  MemoryCredentialStore memory;
  std::string fail_write_of;
  std::string fail_remove_of;
};

class VaultStoreFaults : public ::testing::Test {
 protected:
  // Each test starts with a lease for scope "faults".
  void SetUp() override { lease_ = lease_of(telegram_, "faults"); }

  // Gives the store target the vault uses for a name in "faults", so a fault can be armed on it.
  static std::string target(std::string_view name) {
    return open_vault_entry("faults", name).value().target();
  }
  // index() and value() read the store directly, without a lease, to see what a command left
  // behind. value() is empty when no entry exists.
  Names index() { return read_vault_index("faults").value(); }
  std::optional<std::string> value(std::string_view name) {
    return read_vault_value("faults", name).value();
  }

  TargetFaults store_;
  // Declared after store_ so it is built with the store ready and torn down before the store goes.
  platform::ScopedCredentialStore installed_{store_};
  TelegramState telegram_;
  std::string lease_;
};

TEST_F(VaultStoreFaults, FailedIndexWriteLeavesNoUnindexedValue) {
  ASSERT_TRUE(connector_vault_write(telegram_, kHolder, lease_, "kept", "AAAA").ok());
  store_.fail_write_of = target("__index__");
  // The index write fails. The new value is not left in the store, and the old index and value
  // remain.
  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease_, "new", "BBBB")),
            "connector vault is unavailable");
  EXPECT_FALSE(value("new").has_value());
  EXPECT_EQ(index(), (Names{"kept"}));
  EXPECT_EQ(value("kept"), "AAAA");
  // The next write of the name goes through.
  ASSERT_TRUE(connector_vault_write(telegram_, kHolder, lease_, "new", "BBBB").ok());
  EXPECT_EQ(index(), (Names{"kept", "new"}));
}

TEST_F(VaultStoreFaults, FailedValueWritePutsTheIndexBack) {
  ASSERT_TRUE(connector_vault_write(telegram_, kHolder, lease_, "kept", "AAAA").ok());
  // The value write of a new name fails. The index ends as it was before, without "new".
  store_.fail_write_of = target("new");
  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease_, "new", "BBBB")),
            "connector vault is unavailable");
  EXPECT_EQ(index(), (Names{"kept"}));
  EXPECT_FALSE(value("new").has_value());

  // Over an existing value: the earlier value stays, the index is untouched.
  const auto index_writes = store_.memory.calls(Op::write);
  store_.fail_write_of = target("kept");
  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease_, "kept", "CCCC")),
            "connector vault is unavailable");
  // Exactly one more write was attempted: the value's. The index, which already lists the name, is
  // not rewritten.
  EXPECT_EQ(store_.memory.calls(Op::write), index_writes + 1);  // only the value write
  EXPECT_EQ(value("kept"), "AAAA");
}

TEST_F(VaultStoreFaults, FailedReadIsUnavailable) {
  ASSERT_TRUE(connector_vault_write(telegram_, kHolder, lease_, "n", "AAAA").ok());
  // Both error kinds, unreachable and failure, reach the caller as the same "unavailable" text.
  store_.memory.fail_next(Op::read, {StoreErrorKind::unreachable, "no bus"});
  EXPECT_EQ(refusal(connector_vault_read(telegram_, kHolder, lease_, "n")),
            "connector vault is unavailable");
  // The next read, during a write, fails, and the write is refused with no value stored.
  store_.memory.fail_next(Op::read, {StoreErrorKind::failure, "index read"});
  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease_, "m", "AAAA")),
            "connector vault is unavailable");
  EXPECT_FALSE(value("m").has_value());
}

TEST_F(VaultStoreFaults, FailedDeleteLeavesEntryAndIndex) {
  ASSERT_TRUE(connector_vault_write(telegram_, kHolder, lease_, "n", "AAAA").ok());
  // A failed delete leaves both the value and its index entry, so the two still agree.
  store_.fail_remove_of = target("n");
  EXPECT_EQ(refusal(connector_vault_remove(telegram_, kHolder, lease_, "n")),
            "connector vault is unavailable");
  EXPECT_EQ(value("n"), "AAAA");
  EXPECT_EQ(index(), (Names{"n"}));
}

TEST_F(VaultStoreFaults, WipeGoesOnPastAFailedDeleteAndKeepsTheIndex) {
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(connector_vault_write(telegram_, kHolder, lease_, name, "AAAA").ok());
  }
  UnboundTdlibStorage storage;
  // Only "b" fails. The wipe still deletes "a" and "c" and reports it was incomplete.
  store_.fail_remove_of = target("b");
  EXPECT_EQ(refusal(connector_vault_wipe(telegram_, storage, kHolder, lease_)),
            "connector vault wipe was incomplete");
  EXPECT_FALSE(value("a").has_value());
  EXPECT_EQ(value("b"), "AAAA");
  EXPECT_FALSE(value("c").has_value());
  // The index keeps all three names after an incomplete wipe, even those whose values are gone.
  EXPECT_EQ(index(), (Names{"a", "b", "c"}));
  {
    VaultLock vault = lock_connector_vault(telegram_);
    // The cleanup reservation ends even though the wipe failed, so the lease is usable again.
    EXPECT_TRUE(vault.state().destructive_cleanup.empty());  // reservation ended
  }
  // The same lease runs it again to the end.
  EXPECT_TRUE(answer_of(connector_vault_wipe(telegram_, storage, kHolder, lease_)).is_null());
  // A size of 0 shows that every value and the index entry itself are gone after the second wipe.
  EXPECT_EQ(store_.memory.size(), 0u);
}

}  // namespace
}  // namespace ov::telegram

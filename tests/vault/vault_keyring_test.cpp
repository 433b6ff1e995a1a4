// The six vault commands against the real Secret Service (gnome-keyring under
// scripts/test-env.sh): what reaches the keyring, what survives a refusal, the
// wipe with its reservation and the TDLib side, and many threads at once.
//
// Every scope starts with this process's id, so that test binaries running at
// the same time never share an entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_app.h"
#include "src/credentials/credentials.h"
#include "src/lib/run.h"
#include "src/telegram/connector_vault.h"
#include "src/telegram/vault_entries.h"
#include "src/telegram/vault_leases.h"
#include "src/telegram/vault_native.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/vault/vault_test_support.h"

namespace ov::telegram {
namespace {

namespace fs = std::filesystem;
using testing::answer_of;
using testing::kHolder;
using testing::refusal;
using Names = std::vector<std::string>;

const std::string kPrefix = "t" + std::to_string(::getpid());

class VaultKeyring : public ::testing::Test {
 protected:
  void SetUp() override { OV_REQUIRE_SECRET_SERVICE(); }

  void TearDown() override {
    // Whatever a test left: every name it used, and the index.
    for (const auto& [scope, names] : used_) {
      for (const auto& name : names) {
        if (auto entry = open_vault_entry(scope, name))
          (void)credentials::credential_delete(*entry);
      }
      if (auto entry = open_vault_entry(scope, kVaultIndexName)) {
        (void)credentials::credential_delete(*entry);
      }
    }
  }

  // A scope of this process; `names` are cleaned up after the test.
  std::string scope(std::string_view suffix, Names names = {}) {
    std::string s = kPrefix + "." + std::string(suffix);
    auto& list = used_[s];
    list.insert(list.end(), names.begin(), names.end());
    return s;
  }
  void used(const std::string& scope, std::string_view name) { used_[scope].emplace_back(name); }

  std::string claim(const std::string& scope) {
    return answer_of(connector_vault_claim(telegram_, kHolder, scope)).get<std::string>();
  }
  Status write(const std::string& lease, const std::string& name, const std::string& value) {
    auto answer = connector_vault_write(telegram_, kHolder, lease, name, value);
    if (!answer) return fail(answer.error());
    EXPECT_TRUE(answer.value().is_null());
    return {};
  }
  Json read(const std::string& lease, const std::string& name) {
    return answer_of(connector_vault_read(telegram_, kHolder, lease, name));
  }
  // The stored index text, or "" when there is none.
  std::string index_text(const std::string& scope) {
    auto stored = read_vault_value(scope, kVaultIndexName);
    EXPECT_TRUE(stored.ok());
    return stored.ok() && stored.value() ? *stored.value() : std::string();
  }
  void store_index_text(const std::string& scope, const std::string& text) {
    ASSERT_TRUE(
        credentials::credential_write(open_vault_entry(scope, kVaultIndexName).value(), text).ok());
  }
  bool stored(const std::string& scope, const std::string& name) {
    return read_vault_value(scope, name).value().has_value();
  }

  TelegramState telegram_;
  std::map<std::string, Names> used_;
};

TEST_F(VaultKeyring, WrittenValueReadsBackAndUnwrittenNameReadsNull) {
  std::string s = scope("round-trip", {"refresh"});
  std::string lease = claim(s);
  ASSERT_TRUE(write(lease, "refresh", "c2VjcmV0").ok());
  EXPECT_EQ(read(lease, "refresh"), "c2VjcmV0");
  EXPECT_TRUE(read(lease, "never-written").is_null());

  // The entry as the keyring holds it: target, account, UTF-16 value.
  const std::string target = vault_account(s, "refresh") + ".app.orvella.connector-vault";
  auto items = ov::testing::raw_items(target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes.at("service"), "app.orvella.connector-vault");
  EXPECT_EQ(items[0].attributes.at("account"), vault_account(s, "refresh"));
  EXPECT_EQ(items[0].secret, ov::testing::utf16le(u"c2VjcmV0"));

  // A value read is answered as stored, without the value rule or the index.
  ov::testing::raw_store("app.orvella.connector-vault", vault_account(s, "outside"),
                         vault_account(s, "outside") + ".app.orvella.connector-vault",
                         ov::testing::utf16le(u"not base64!"));
  used(s, "outside");
  EXPECT_EQ(read(lease, "outside"), "not base64!");
}

TEST_F(VaultKeyring, TokenLengthsOfScopesAndNames) {
  const std::string long_name(160, 'n');
  // A scope of 160 characters (the prefix included) is accepted, 161 refused.
  std::string s = scope(std::string(160 - kPrefix.size() - 1, 's'), {long_name});
  ASSERT_EQ(s.size(), 160u);
  std::string lease = claim(s);
  EXPECT_EQ(refusal(connector_vault_claim(telegram_, kHolder, s + "s")),
            "invalid connector vault token");

  // The longest account (325 characters) reaches the store.
  ASSERT_TRUE(write(lease, long_name, "AAAA").ok());
  EXPECT_EQ(read(lease, long_name), "AAAA");
  EXPECT_EQ(index_text(s), "[\"" + long_name + "\"]");

  for (const std::string& bad : {long_name + "n", std::string(), std::string("caf\xC3\xA9")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease, bad, "AAAA")),
              "invalid connector vault token");
    EXPECT_EQ(refusal(connector_vault_read(telegram_, kHolder, lease, bad)),
              "invalid connector vault token");
    EXPECT_EQ(refusal(connector_vault_remove(telegram_, kHolder, lease, bad)),
              "invalid connector vault token");
  }
  EXPECT_EQ(index_text(s), "[\"" + long_name + "\"]");
}

TEST_F(VaultKeyring, LengthPrefixKeepsColonSeparatedAccountsApart) {
  // Scope P with name "b:c" against scope "P:b" with name "c": the same text
  // after the length, two entries.
  std::string a = scope("a", {"b:c"});
  std::string ab = scope("a:b", {"c"});
  ASSERT_EQ(vault_account(a, "b:c").substr(vault_account(a, "b:c").find(':')),
            vault_account(ab, "c").substr(vault_account(ab, "c").find(':')));
  std::string lease_a = claim(a);
  std::string lease_ab = claim(ab);
  ASSERT_TRUE(write(lease_a, "b:c", "AAAA").ok());
  ASSERT_TRUE(write(lease_ab, "c", "BBBB").ok());
  EXPECT_EQ(read(lease_a, "b:c"), "AAAA");
  EXPECT_EQ(read(lease_ab, "c"), "BBBB");
  EXPECT_TRUE(read(lease_a, "c").is_null());
}

TEST_F(VaultKeyring, IndexIsSortedInByteOrderCompactAndDeletedWhenEmpty) {
  std::string s = scope("index", {"zeta", "alpha", "Beta"});
  std::string lease = claim(s);
  EXPECT_EQ(index_text(s), "");
  for (const char* name : {"zeta", "alpha", "Beta"}) ASSERT_TRUE(write(lease, name, "AAAA").ok());
  EXPECT_EQ(index_text(s), "[\"Beta\",\"alpha\",\"zeta\"]");
  auto raw = ov::testing::raw_items(vault_account(s, "__index__") + ".app.orvella.connector-vault");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].secret, ov::testing::utf16le(u"[\"Beta\",\"alpha\",\"zeta\"]"));

  ASSERT_TRUE(write(lease, "alpha", "BBBB").ok());  // the same name again: one element
  EXPECT_EQ(index_text(s), "[\"Beta\",\"alpha\",\"zeta\"]");
  EXPECT_EQ(read(lease, "alpha"), "BBBB");

  // Removing a name never written rewrites the index unchanged.
  EXPECT_TRUE(answer_of(connector_vault_remove(telegram_, kHolder, lease, "absent")).is_null());
  EXPECT_EQ(index_text(s), "[\"Beta\",\"alpha\",\"zeta\"]");

  for (const char* name : {"alpha", "zeta"}) {
    EXPECT_TRUE(answer_of(connector_vault_remove(telegram_, kHolder, lease, name)).is_null());
  }
  EXPECT_EQ(index_text(s), "[\"Beta\"]");
  EXPECT_TRUE(read(lease, "alpha").is_null());
  EXPECT_TRUE(answer_of(connector_vault_remove(telegram_, kHolder, lease, "Beta")).is_null());
  EXPECT_EQ(index_text(s), "");  // the last name took the index entry with it
  EXPECT_TRUE(answer_of(connector_vault_remove(telegram_, kHolder, lease, "absent")).is_null());
  EXPECT_EQ(index_text(s), "");
}

TEST_F(VaultKeyring, IndexWrittenWithSpacesIsReadAndRewrittenCompactly) {
  std::string s = scope("spaced", {"a", "b"});
  std::string lease = claim(s);
  store_index_text(s, "  [\"b\" , \"a\", \"b\"]  ");
  ASSERT_TRUE(write(lease, "c", "AAAA").ok());
  EXPECT_EQ(index_text(s), "[\"a\",\"b\",\"c\"]");
  used(s, "c");
}

TEST_F(VaultKeyring, ValueRefusedByTheStoreLeavesValueAndIndex) {
  std::string s = scope("long", {"token", "fresh"});
  std::string lease = claim(s);
  ASSERT_TRUE(write(lease, "token", "AAAA").ok());
  const std::string too_long(1'284, 'A');  // passes the value rule; over 1,280 code units
  ASSERT_TRUE(is_valid_vault_value(too_long));

  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease, "token", too_long)),
            "connector vault is unavailable");
  EXPECT_EQ(read(lease, "token"), "AAAA");
  EXPECT_EQ(index_text(s), "[\"token\"]");

  // Under a new name the index is as it was too.
  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease, "fresh", too_long)),
            "connector vault is unavailable");
  EXPECT_TRUE(read(lease, "fresh").is_null());
  EXPECT_EQ(index_text(s), "[\"token\"]");

  // 1,280 characters fit.
  ASSERT_TRUE(write(lease, "fresh", std::string(1'280, 'A')).ok());
  EXPECT_EQ(read(lease, "fresh"), std::string(1'280, 'A'));
}

TEST_F(VaultKeyring, IndexTooLongForTheStoreRefusesTheNewName) {
  // Seven names of 160 characters make an index of 1,142 characters; an
  // eighth would make 1,305, over the store's 1,280.
  std::string s = scope("full");
  std::string lease = claim(s);
  Names names;
  for (char c = 'a'; c < 'i'; ++c) names.push_back(std::string(160, c));
  for (const auto& n : names) used(s, n);
  for (std::size_t i = 0; i < 7; ++i) ASSERT_TRUE(write(lease, names[i], "AAAA").ok());
  const std::string before = index_text(s);
  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease, names[7], "AAAA")),
            "connector vault is unavailable");
  EXPECT_FALSE(stored(s, names[7]));  // no value the index does not list
  EXPECT_EQ(index_text(s), before);
}

TEST_F(VaultKeyring, CorruptIndexBlocksWritesRemovesAndWipesButNotReads) {
  std::string s = scope("corrupt", {"kept", "other"});
  std::string lease = claim(s);
  ASSERT_TRUE(write(lease, "kept", "AAAA").ok());
  UnboundTdlibStorage storage;
  for (const std::string& corrupt : {std::string("[1,2]"), std::string("{\"kept\":1}"),
                                     std::string(""), std::string("[\"kept\"] x")}) {
    SCOPED_TRACE(corrupt);
    store_index_text(s, corrupt);
    EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, lease, "other", "BBBB")),
              "connector vault index is corrupt");
    EXPECT_FALSE(stored(s, "other"));
    EXPECT_EQ(refusal(connector_vault_remove(telegram_, kHolder, lease, "kept")),
              "connector vault index is corrupt");
    EXPECT_EQ(refusal(connector_vault_wipe(telegram_, storage, kHolder, lease)),
              "connector vault index is corrupt");
    EXPECT_EQ(read(lease, "kept"), "AAAA");
    EXPECT_EQ(index_text(s), corrupt);
  }
}

TEST_F(VaultKeyring, ReleasedLeaseIsUnknownAndANewClaimReadsTheSameSecrets) {
  std::string s = scope("reclaim", {"n"});
  std::string first = claim(s);
  ASSERT_TRUE(write(first, "n", "AAAA").ok());
  EXPECT_EQ(refusal(connector_vault_claim(telegram_, kHolder, s)),
            "connector vault scope is already claimed");
  EXPECT_TRUE(answer_of(connector_vault_release(telegram_, kHolder, first)).is_null());
  EXPECT_TRUE(answer_of(connector_vault_release(telegram_, kHolder, first)).is_null());

  UnboundTdlibStorage storage;
  EXPECT_EQ(refusal(connector_vault_read(telegram_, kHolder, first, "n")),
            "invalid connector vault capability");
  EXPECT_EQ(refusal(connector_vault_write(telegram_, kHolder, first, "n", "BBBB")),
            "invalid connector vault capability");
  EXPECT_EQ(refusal(connector_vault_remove(telegram_, kHolder, first, "n")),
            "invalid connector vault capability");
  EXPECT_EQ(refusal(connector_vault_wipe(telegram_, storage, kHolder, first)),
            "invalid connector vault capability");

  std::string second = claim(s);
  EXPECT_NE(second, first);
  EXPECT_EQ(read(second, "n"), "AAAA");
}

TEST_F(VaultKeyring, ALeaseServesOnlyTheWebViewThatClaimedIt) {
  std::string s = scope("held", {"n"});
  std::string lease = claim(s);
  ASSERT_TRUE(write(lease, "n", "AAAA").ok());
  // From another web view the lease is unknown: nothing is read, written,
  // removed, wiped or released.
  const std::string_view other = "message-notification";
  UnboundTdlibStorage storage;
  for (auto answer : {connector_vault_read(telegram_, other, lease, "n"),
                      connector_vault_write(telegram_, other, lease, "n", "BBBB"),
                      connector_vault_write(telegram_, other, lease, "fresh", "BBBB"),
                      connector_vault_remove(telegram_, other, lease, "n"),
                      connector_vault_wipe(telegram_, storage, other, lease)}) {
    EXPECT_EQ(refusal(answer), "invalid connector vault capability");
  }
  EXPECT_TRUE(answer_of(connector_vault_release(telegram_, other, lease)).is_null());
  EXPECT_EQ(refusal(connector_vault_claim(telegram_, other, s)),
            "connector vault scope is already claimed");
  {
    VaultLock vault = lock_connector_vault(telegram_);
    EXPECT_EQ(acquire_capability_use(vault, lease, other).error(),
              "invalid connector vault capability");
    EXPECT_EQ(vault.state().use_counts.at(lease), 0u);
  }
  // The holder's lease is as it was.
  EXPECT_EQ(read(lease, "n"), "AAAA");
  EXPECT_FALSE(stored(s, "fresh"));
  EXPECT_EQ(index_text(s), R"(["n"])");
}

TEST_F(VaultKeyring, PageCommandsReachTheBodiesThroughTheDispatcher) {
  auto built = headless::build_headless_app(make_app_builder("bridge"));
  ASSERT_TRUE(built.ok());
  auto app = std::move(built).value();
  auto call = [&](std::string_view command, const Json& args,
                  std::string_view label = "main") -> Result<Json> {
    auto answer = app->invoke_text(label, command, args.dump()).wait(std::chrono::seconds(20));
    if (!answer) return fail("no answer");
    return *answer;
  };
  std::string s = scope("dispatched", {"n"});
  Json lease = answer_of(call("connector_vault_claim", {{"scope", s}}));
  ASSERT_TRUE(lease.is_string());
  EXPECT_TRUE(answer_of(call("connector_vault_write",
                             {{"lease", lease}, {"name", "n"}, {"valueBase64", "AB=="}}))
                  .is_null());
  EXPECT_EQ(answer_of(call("connector_vault_read", {{"lease", lease}, {"name", "n"}})), "AB==");
  // A card page does not reach the vault, with the main window's lease or
  // one of its own.
  for (const char* card : {"message-notification", "call-notification"}) {
    EXPECT_EQ(refusal(call("connector_vault_read", {{"lease", lease}, {"name", "n"}}, card)),
              std::string("command connector_vault_read is not allowed in window ") + card);
    EXPECT_EQ(refusal(call("connector_vault_claim", {{"scope", s + ".card"}}, card)),
              std::string("command connector_vault_claim is not allowed in window ") + card);
  }
  EXPECT_EQ(refusal(call("connector_vault_write", {{"lease", lease}, {"name", "n"}})),
            "invalid args `valueBase64` for command `connector_vault_write`: command "
            "connector_vault_write missing required key valueBase64");
  EXPECT_TRUE(answer_of(call("connector_vault_wipe", {{"lease", lease}})).is_null());
  EXPECT_TRUE(answer_of(call("connector_vault_read", {{"lease", lease}, {"name", "n"}})).is_null());
  EXPECT_TRUE(
      answer_of(call("connector_vault_remove", {{"lease", lease}, {"name", "n"}})).is_null());
  EXPECT_TRUE(answer_of(call("connector_vault_release", {{"lease", lease}})).is_null());
  EXPECT_EQ(refusal(call("connector_vault_read", {{"lease", lease}, {"name", "n"}})),
            "invalid connector vault capability");
}

// ---- Wipe ---------------------------------------------------------------------

// The TDLib side of a wipe over a real folder: the binding and key entries
// are real vault entries; the storage folder of a bound id lives under `root`.
// Records the order of its calls and can run a callback while the wipe is in
// the middle of its work (no lock held).
class FolderTdlibStorage final : public VaultTdlibStorage {
 public:
  explicit FolderTdlibStorage(fs::path root) : root_(std::move(root)) {}

  Result<StorageBindingState> read_storage_binding(std::string_view scope) override {
    calls.push_back("binding");
    if (during_wipe) during_wipe();
    OV_TRY(auto stored, read_vault_value(scope, kStorageBindingName));
    if (!stored) return StorageBindingState{};
    if (stored->rfind("tg_", 0) != 0) return StorageBindingState{std::nullopt, true};
    return StorageBindingState{*stored, false};
  }
  Status delete_database_key(std::string_view scope) override {
    calls.push_back("key");
    return UnboundTdlibStorage().delete_database_key(scope);
  }
  Status remove_storage_folder(std::string_view id) override {
    calls.push_back("folder");
    if (folder_fails) return fail("failed to wipe TDLib storage");
    std::error_code error;
    fs::remove_all(root_ / id, error);
    if (error) return fail("failed to wipe TDLib storage");
    return {};
  }

  std::vector<std::string> calls;
  std::function<void()> during_wipe;
  bool folder_fails = false;

 private:
  fs::path root_;
};

class VaultWipe : public VaultKeyring {
 protected:
  void SetUp() override {
    VaultKeyring::SetUp();
    if (IsSkipped()) return;
    root_ = fs::temp_directory_path() / ("ov-vault-wipe-" + kPrefix);
    fs::remove_all(root_);
    fs::create_directories(root_ / "tg_AAAAAAAAAAAAAAAAAAAAAAAA" / "database");
    storage_ = std::make_unique<FolderTdlibStorage>(root_);
    s_ = scope("wipe", {"a", "b", std::string(kStorageBindingName), std::string(kDatabaseKeyName)});
    lease_ = claim(s_);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
    VaultKeyring::TearDown();
  }

  // What a TDLib client of the scope leaves: a binding, a key, a folder.
  void bind_tdlib_storage() {
    ASSERT_TRUE(store_indexed_value(s_, kStorageBindingName, "tg_AAAAAAAAAAAAAAAAAAAAAAAA").ok());
    ASSERT_TRUE(store_indexed_value(s_, kDatabaseKeyName, std::string(43, 'K') + "=").ok());
  }
  Result<Json> wipe() { return connector_vault_wipe(telegram_, *storage_, kHolder, lease_); }
  bool reserved() {
    VaultLock vault = lock_connector_vault(telegram_);
    return vault.state().destructive_cleanup.contains(lease_);
  }
  std::uint64_t uses() {
    VaultLock vault = lock_connector_vault(telegram_);
    return vault.state().use_counts.at(lease_);
  }

  fs::path root_;
  std::unique_ptr<FolderTdlibStorage> storage_;
  std::string s_;
  std::string lease_;
};

TEST_F(VaultWipe, DeletesKeyFolderEntriesAndIndexInThatOrderAndKeepsTheLease) {
  ASSERT_TRUE(write(lease_, "a", "AAAA").ok());
  ASSERT_TRUE(write(lease_, "b", "BBBB").ok());
  bind_tdlib_storage();
  EXPECT_EQ(index_text(s_),
            "[\"a\",\"b\",\"telegram.tdlib.database-key.v1\","
            "\"telegram.tdlib.storage-scope.v1\"]");
  EXPECT_TRUE(answer_of(wipe()).is_null());
  EXPECT_EQ(storage_->calls, (std::vector<std::string>{"binding", "key", "folder"}));
  for (const std::string& name :
       Names{"a", "b", std::string(kStorageBindingName), std::string(kDatabaseKeyName)}) {
    EXPECT_FALSE(stored(s_, name)) << name;
  }
  EXPECT_EQ(index_text(s_), "");
  EXPECT_FALSE(fs::exists(root_ / "tg_AAAAAAAAAAAAAAAAAAAAAAAA"));
  EXPECT_TRUE(fs::exists(root_));
  EXPECT_FALSE(reserved());

  // The lease still works on the emptied scope.
  EXPECT_TRUE(read(lease_, "a").is_null());
  ASSERT_TRUE(write(lease_, "a", "CCCC").ok());
  EXPECT_EQ(read(lease_, "a"), "CCCC");
}

TEST_F(VaultWipe, EmptyScopeWipesToNothing) {
  EXPECT_TRUE(answer_of(wipe()).is_null());
  EXPECT_EQ(index_text(s_), "");
  EXPECT_EQ(storage_->calls, (std::vector<std::string>{"binding", "key"}));
  EXPECT_TRUE(fs::exists(root_ / "tg_AAAAAAAAAAAAAAAAAAAAAAAA"));  // nobody bound it
}

TEST_F(VaultWipe, RefusedWhileALeaseUseIsHeldThenSucceeds) {
  ASSERT_TRUE(write(lease_, "a", "AAAA").ok());
  bind_tdlib_storage();
  {
    VaultLock vault = lock_connector_vault(telegram_);  // as telegram_create does
    ASSERT_TRUE(acquire_capability_use(vault, lease_, kHolder).ok());
  }
  {
    std::lock_guard registry(telegram_.registry_mutex);
    auto& client = telegram_.registry.clients["tdc.open"];
    client.vault_scope = s_;
    client.vault_capability = lease_;
  }
  EXPECT_EQ(refusal(wipe()),
            "connector vault capability is in use by an opening or active operation");
  EXPECT_TRUE(storage_->calls.empty());  // nothing deleted
  EXPECT_TRUE(stored(s_, "a"));
  EXPECT_TRUE(stored(s_, std::string(kDatabaseKeyName)));
  EXPECT_EQ(uses(), 1u);
  EXPECT_FALSE(reserved());

  // The client closes: it leaves the registry and gives its use back.
  {
    std::lock_guard registry(telegram_.registry_mutex);
    telegram_.registry.clients.clear();
  }
  release_capability_use(telegram_, lease_, s_);
  EXPECT_TRUE(answer_of(wipe()).is_null());
  EXPECT_FALSE(stored(s_, "a"));
  EXPECT_FALSE(stored(s_, std::string(kDatabaseKeyName)));
  EXPECT_FALSE(fs::exists(root_ / "tg_AAAAAAAAAAAAAAAAAAAAAAAA"));
}

TEST_F(VaultWipe, RegisteredClientOfTheScopeRefusesTheWipe) {
  ASSERT_TRUE(write(lease_, "a", "AAAA").ok());
  {
    std::lock_guard registry(telegram_.registry_mutex);
    telegram_.registry.clients["tdc.other"].vault_scope = s_;
  }
  EXPECT_EQ(refusal(wipe()), "connector vault scope has an active native client");
  EXPECT_TRUE(storage_->calls.empty());
  EXPECT_TRUE(stored(s_, "a"));
  EXPECT_FALSE(reserved());
  EXPECT_EQ(read(lease_, "a"), "AAAA");
}

TEST_F(VaultWipe, ReservationKeepsEverythingElseAwayWhileItRuns) {
  ASSERT_TRUE(write(lease_, "a", "AAAA").ok());
  std::vector<std::string> seen;
  storage_->during_wipe = [&] {
    seen.push_back(refusal(connector_vault_read(telegram_, kHolder, lease_, "a")));
    seen.push_back(refusal(connector_vault_write(telegram_, kHolder, lease_, "a", "BBBB")));
    seen.push_back(refusal(connector_vault_remove(telegram_, kHolder, lease_, "a")));
    seen.push_back(refusal(connector_vault_release(telegram_, kHolder, lease_)));
    seen.push_back(refusal(connector_vault_wipe(telegram_, *storage_, kHolder, lease_)));
    VaultLock vault = lock_connector_vault(telegram_);
    seen.push_back(acquire_capability_use(vault, lease_, kHolder).error());
  };
  EXPECT_TRUE(answer_of(wipe()).is_null());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "connector vault capability is reserved for destructive cleanup",
                      "connector vault capability is reserved for destructive cleanup",
                      "connector vault capability is reserved for destructive cleanup",
                      "connector vault capability is in use by an active native client",
                      "connector vault capability is in use by an opening or active operation",
                      "connector vault capability is reserved for destructive cleanup",
                  }));
  EXPECT_FALSE(reserved());
  EXPECT_EQ(uses(), 0u);
}

TEST_F(VaultWipe, FolderFailureStopsBeforeTheEntriesAndCanRunAgain) {
  ASSERT_TRUE(write(lease_, "a", "AAAA").ok());
  bind_tdlib_storage();
  storage_->folder_fails = true;
  EXPECT_EQ(refusal(wipe()), "failed to wipe TDLib storage");
  EXPECT_FALSE(stored(s_, std::string(kDatabaseKeyName)));  // the key went first
  EXPECT_TRUE(stored(s_, std::string(kStorageBindingName)));
  EXPECT_TRUE(stored(s_, "a"));
  EXPECT_FALSE(reserved());

  storage_->folder_fails = false;
  EXPECT_TRUE(answer_of(wipe()).is_null());
  EXPECT_FALSE(stored(s_, std::string(kStorageBindingName)));
  EXPECT_FALSE(stored(s_, "a"));
  EXPECT_EQ(index_text(s_), "");
}

TEST_F(VaultWipe, CorruptBindingRemovesNoFolderButDeletesTheEntry) {
  ASSERT_TRUE(store_indexed_value(s_, kStorageBindingName, "not-an-id").ok());
  EXPECT_TRUE(answer_of(wipe()).is_null());
  EXPECT_EQ(storage_->calls, (std::vector<std::string>{"binding", "key"}));
  EXPECT_FALSE(stored(s_, std::string(kStorageBindingName)));
  EXPECT_TRUE(fs::exists(root_ / "tg_AAAAAAAAAAAAAAAAAAAAAAAA"));
}

TEST_F(VaultWipe, IndexedNameBreakingTheTokenRuleEndsTheWipeAtOnce) {
  ASSERT_TRUE(write(lease_, "a", "AAAA").ok());
  ASSERT_TRUE(write(lease_, "b", "BBBB").ok());
  store_index_text(s_, "[\"a\",\"bad name\",\"b\"]");
  EXPECT_EQ(refusal(wipe()), "invalid connector vault token");
  EXPECT_FALSE(stored(s_, "a"));
  EXPECT_TRUE(stored(s_, "b"));  // not tried
  EXPECT_EQ(index_text(s_), "[\"a\",\"bad name\",\"b\"]");
  EXPECT_FALSE(reserved());
}

TEST_F(VaultWipe, EntriesOutsideTheIndexStay) {
  // An entry another program wrote under the scope is not the vault's to wipe.
  ASSERT_TRUE(credentials::credential_write(open_vault_entry(s_, "a").value(), "AAAA").ok());
  EXPECT_TRUE(answer_of(wipe()).is_null());
  EXPECT_TRUE(stored(s_, "a"));
}

// ---- Many threads ---------------------------------------------------------------

TEST_F(VaultKeyring, ManyThreadsLeaveEveryIndexEqualToTheStoredNames) {
  const Names names = {"n0", "n1", "n2", "n3", "n4", "n5"};
  Names scopes;
  for (int i = 0; i < 3; ++i) scopes.push_back(scope("many" + std::to_string(i), names));

  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::atomic<int> claims{0}, contended{0}, writes{0}, removes{0}, wipes{0}, refused{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto unexpected = [&](const std::string& what) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(what);
  };
  UnboundTdlibStorage storage;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t * 7919 + 1));
      for (int round = 0; round < kRounds; ++round) {
        const std::string& s = scopes[random() % scopes.size()];
        auto claimed = connector_vault_claim(telegram_, kHolder, s);
        if (!claimed) {
          if (claimed.error() == "connector vault scope is already claimed") {
            ++contended;
          } else {
            unexpected("claim: " + claimed.error());
          }
          continue;
        }
        ++claims;
        const std::string lease = claimed.value().get<std::string>();
        for (int op = 0; op < 4; ++op) {
          const std::string& name = names[random() % names.size()];
          switch (random() % 6) {
            case 0:
            case 1:
            case 2: {
              auto w = connector_vault_write(telegram_, kHolder, lease, name, "QUFB");
              if (!w) unexpected("write: " + w.error());
              ++writes;
              break;
            }
            case 3:
            case 4: {
              auto r = connector_vault_remove(telegram_, kHolder, lease, name);
              if (!r) unexpected("remove: " + r.error());
              ++removes;
              break;
            }
            default: {
              // A native use held across a wipe refuses it; without, it runs.
              {
                VaultLock vault = lock_connector_vault(telegram_);
                if (!acquire_capability_use(vault, lease, kHolder)) unexpected("acquire");
              }
              auto busy = connector_vault_wipe(telegram_, storage, kHolder, lease);
              if (busy || busy.error() !=
                              "connector vault capability is in use by an opening "
                              "or active operation") {
                unexpected("wipe while in use");
              }
              ++refused;
              release_capability_use(telegram_, lease, s);
              auto w = connector_vault_wipe(telegram_, storage, kHolder, lease);
              if (!w) unexpected("wipe: " + w.error());
              ++wipes;
            }
          }
        }
        auto released = connector_vault_release(telegram_, kHolder, lease);
        if (!released) unexpected("release: " + released.error());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(claims.load(), 0);
  std::printf(
      "[ figures  ] %d threads: %d claims, %d refused as already claimed, %d writes, "
      "%d removes, %d wipes (%d refused while in use)\n",
      kThreads, claims.load(), contended.load(), writes.load(), removes.load(), wipes.load(),
      refused.load());

  {
    VaultLock vault = lock_connector_vault(telegram_);
    EXPECT_TRUE(vault.state().capabilities.empty());
    EXPECT_TRUE(vault.state().claims.empty());
    EXPECT_TRUE(vault.state().use_counts.empty());
    EXPECT_TRUE(vault.state().destructive_cleanup.empty());
  }
  for (const auto& s : scopes) {
    SCOPED_TRACE(s);
    Names index = read_vault_index(s).value();
    Names sorted = index;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(index, sorted);  // sorted, no duplicates
    Names present;
    for (const auto& n : names) {
      if (stored(s, n)) present.push_back(n);
    }
    EXPECT_EQ(index, present);
  }
}

}  // namespace
}  // namespace ov::telegram

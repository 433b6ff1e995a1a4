// TDLib storage of a vault scope: the id, binding and key rules, the
// binding and key in the real Secret Service, the storage folders with their
// link checks, and `telegram_wipe` (with the connector vault's wipe of the
// same storage).
#include "src/telegram/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sodium/utils.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/common/base64.h"
#include "src/telegram/clients.h"
#include "src/telegram/connector_vault.h"
#include "src/telegram/vault_entries.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/telegram/telegram_test_support.h"

namespace ov::telegram {
namespace {

using namespace ttest;

// Standard padded base64 of the raw bytes of `text`. For example, the 27-byte id below becomes
// 27/3*4 = 36 characters with no padding.
std::string b64(std::string_view text) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The accepted form: a lowercase "tg_" followed by 16 to 128 characters from letters, digits, '-'
// and '_'. The rejected cases have 15 or 129 characters, a '.', a wrong prefix, a '/' or a
// two-byte UTF-8 letter.
TEST(StorageRules, StorageScopeIds) {
  const std::string sixteen(16, 'a');
  EXPECT_TRUE(is_valid_storage_scope_id("tg_" + sixteen));
  EXPECT_TRUE(is_valid_storage_scope_id("tg_" + std::string(128, 'Z')));
  EXPECT_TRUE(is_valid_storage_scope_id("tg_Ab-_09" + std::string(10, 'x')));
  EXPECT_FALSE(is_valid_storage_scope_id("tg_" + sixteen.substr(1)));
  EXPECT_FALSE(is_valid_storage_scope_id("tg_" + std::string(129, 'a')));
  EXPECT_FALSE(is_valid_storage_scope_id("tg_" + sixteen.substr(1) + "."));
  EXPECT_FALSE(is_valid_storage_scope_id("TG_" + sixteen));
  EXPECT_FALSE(is_valid_storage_scope_id("tg-" + sixteen));
  EXPECT_FALSE(is_valid_storage_scope_id("tg_" + sixteen + "/"));
  EXPECT_FALSE(is_valid_storage_scope_id("tg_" + sixteen + "\xC3\xA9"));
}

TEST(StorageRules, Bindings) {
  const std::string id = "tg_abcdefghijklmnopqrstuvwx";
  // "tg_" plus 24 characters is 27 bytes, a multiple of 3, so the binding has no padding. This is
  // the length a real binding has.
  ASSERT_EQ(b64(id).size(), 36u);
  EXPECT_EQ(parse_storage_binding(b64(id)).value(), id);
  const struct {
    std::string text;
    std::string_view error;
  } cases[] = {
      {b64("not a storage scope"), kBindingInvalid},
      {b64("tg_short"), kBindingInvalid},
      {b64("\xFF\xFEtg_abcdefghijklmnop"), kBindingCorrupt},  // no UTF-8
      {"dGdf", kBindingInvalid},                              // "tg_"
      {"dGdfYQ=", kBindingCorrupt},                           // length no multiple of 4
      {"dGdfYR==", kBindingCorrupt},                          // non-zero unused bits
      {b64(id) + "====", kBindingCorrupt},
      {"dGdf YWFh", kBindingCorrupt},
      {"dGdf-_==", kBindingCorrupt},  // the URL-safe alphabet is not the binding's
      {"", kBindingInvalid},
  };
  // SCOPED_TRACE names the failing text. Each case must fail with its own error: a decodable but
  // unacceptable id gives kBindingInvalid, while bad base64 or bad UTF-8 gives kBindingCorrupt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_storage_binding(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// 31, 32 and 33 bytes all encode to 44 characters, so the checks below show the key is decoded and
// must be exactly 32 bytes, not just 44 characters long.
TEST(StorageRules, DatabaseKeys) {
  std::vector<std::uint8_t> bytes(32, 0x5a);
  const std::string key = base64_encode(bytes);
  EXPECT_EQ(key.size(), 44u);
  EXPECT_TRUE(is_valid_database_key(key));
  EXPECT_FALSE(is_valid_database_key(key.substr(0, 43)));
  EXPECT_FALSE(is_valid_database_key(base64_encode(std::vector<std::uint8_t>(31, 1))));
  EXPECT_FALSE(is_valid_database_key(base64_encode(std::vector<std::uint8_t>(33, 1))));
  std::string odd_bits = key;
  odd_bits[42] = 'p';  // "Wlo=" -> "Wlp=": unused low bits set
  EXPECT_FALSE(is_valid_database_key(odd_bits));
  EXPECT_FALSE(is_valid_database_key(""));
}

TEST(StorageFolders, ChildNamesAndLinks) {
  // ensure_storage_subdirectory makes or reuses one child folder of an existing root. It accepts
  // at most 131 characters (132 fail), fails on a missing root, and returns the same path on a
  // repeated call.
  ScratchDir dir;
  // ".." passes the character rule; the parent check refuses it.
  for (std::string_view bad : {"", "..", "a/b", "with space", "\xC3\xA9", "x\\y"}) {
    SCOPED_TRACE(std::string(bad));
    auto r = ensure_storage_subdirectory(dir.path(), bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kInvalidStoragePath);
  }
  EXPECT_EQ(ensure_storage_subdirectory(dir.path(), std::string(132, 'a')).error(),
            kInvalidStoragePath);
  EXPECT_EQ(ensure_storage_subdirectory(dir.path() / "missing", "a").error(),
            kStorageRootUnavailable);

  auto made = ensure_storage_subdirectory(dir.path(), std::string(131, 'a'));
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_EQ(ensure_storage_subdirectory(dir.path(), std::string(131, 'a')).value(), *made);

  fs::create_directory(dir.path() / "elsewhere");
  // A symlink or a regular file standing where the child folder should be is refused rather than
  // followed or replaced.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "link");
  EXPECT_EQ(ensure_storage_subdirectory(dir.path(), "link").error(), kInvalidStoragePath);
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(ensure_storage_subdirectory(dir.path(), "file").error(), kInvalidStoragePath);

  // The root's own levels are checked the same way.
  ScratchDir data;
  fs::create_directory_symlink(dir.path() / "elsewhere", data.path() / "connectors");
  // connector_storage_root refuses a symlinked "connectors" level. It reports kAppDataUnavailable
  // both for an empty app-data path and for one that runs through a regular file.
  EXPECT_EQ(connector_storage_root(data.path()).error(), kInvalidStoragePath);
  EXPECT_EQ(connector_storage_root(fs::path()).error(), kAppDataUnavailable);
  std::ofstream(data.path() / "plain") << "x";
  EXPECT_EQ(connector_storage_root(data.path() / "plain" / "below").error(), kAppDataUnavailable);

  // The scope id is checked before any path is built, so a short id never reaches the file system.
  EXPECT_EQ(telegram_storage_path(dir.path(), "tg_short").error(), kInvalidStorageScope);
}

// Sets or clears the immutable flag of `path` (as root on ext4 and the like);
// false when the file system or the user cannot.
bool set_immutable(const fs::path& path, bool on) {
  // Reads the inode flags, then writes them back with only the immutable bit changed. Setting it
  // normally needs CAP_LINUX_IMMUTABLE and a file system with inode flags, so false is the common
  // result for an unprivileged run.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Each test gets its own scratch folder with a copy of the fake TDLib under resources/tdlib, an
// empty data folder, an app built on both, a fresh vault scope and a lease on that scope. Storage
// therefore lands in data/connectors/telegram.
class TdlibStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so the keyring precondition is checked before any folder or app is made.
    OV_REQUIRE_SECRET_SERVICE();
    resources_ = install_tdjson(dir_.path() / "resources", fake_tdjson_path());
    data_ = dir_.path() / "data";
    app_ = make_app(data_, resources_);
    ASSERT_NE(app_, nullptr);
    state_ = &app_->state<TelegramState>();
    scope_ = unique_scope();
    lease_ = claim(*state_, scope_);
  }
  void TearDown() override {
    // state_ stays null when make_app failed, so the receive-loop check runs only for a fixture
    // that got an app.
    if (state_ != nullptr) {
      EXPECT_TRUE(receive_loop_stopped(*state_, 10s));
    }
  }

  Result<std::string> create() {
    // The handle is the "clientId" string of the answer. Every client is created against the
    // fixture's lease.
    auto r = telegram_create(*app_, TelegramCreateOptions{0, lease_}, "main");
    if (!r) return fail(r.error());
    return (*r)["clientId"].get<std::string>();
  }
  void close(const std::string& handle) {
    auto r = telegram_close(*app_, handle, "main");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Creates and closes a client; gives what it held.
  ClientView open_and_close() {
    auto handle = create();
    EXPECT_TRUE(handle.ok()) << (handle.ok() ? "" : handle.error());
    if (!handle) return {};
    auto view = registered(*state_, *handle);
    close(*handle);
    return view.value_or(ClientView{});
  }
  std::optional<std::string> stored(std::string_view name) {
    // An empty optional means no vault entry of that name exists; a failed read is not expected
    // here.
    return read_vault_value(scope_, name).value();
  }
  std::vector<std::string> index() { return read_vault_index(scope_).value(); }
  fs::path storage_root() { return data_ / "connectors" / "telegram"; }
  Result<Json> wipe(const std::optional<std::string>& lease) {
    return telegram_wipe(*app_, lease, "main");
  }

  ScratchDir dir_;
  fs::path resources_;
  fs::path data_;
  TestApp app_;
  TelegramState* state_ = nullptr;
  std::string scope_;
  std::string lease_;
};

TEST_F(TdlibStorage, TheFirstCreateBindsStorageAndAKey) {
  // The first create stores a 36-character binding, which decodes to "tg_" plus 24 URL-safe
  // characters, and a padded 44-character key. The client uses exactly these, the index lists
  // both, and both storage subfolders exist. After the close, no lease use remains.
  ClientView client = open_and_close();
  const auto binding = stored(kStorageBindingName);
  const auto key = stored(kDatabaseKeyName);
  ASSERT_TRUE(binding && key);
  EXPECT_EQ(binding->size(), 36u);
  const std::string id = parse_storage_binding(*binding).value();
  EXPECT_TRUE(std::regex_match(id, std::regex("tg_[A-Za-z0-9_-]{24}"))) << id;
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(key->back(), '=');
  EXPECT_EQ(*key, client.database_key);
  EXPECT_EQ(client.storage_scope_id, id);
  EXPECT_EQ(index(), (std::vector<std::string>{std::string(kDatabaseKeyName),
                                               std::string(kStorageBindingName)}));
  for (const char* sub : {"database", "files"})
    EXPECT_TRUE(fs::is_directory(storage_root() / id / sub)) << sub;
  EXPECT_EQ(use_count(*state_, lease_), 0u);
}

TEST_F(TdlibStorage, ASecondCreateReusesIdFolderAndKey) {
  ClientView first = open_and_close();
  // A file written into the first client's database folder must survive the second create, which
  // shows the folder is reused rather than recreated.
  std::ofstream(storage_root() / first.storage_scope_id / "database" / "db.sqlite") << "data";
  ClientView second = open_and_close();
  EXPECT_EQ(second.storage_scope_id, first.storage_scope_id);
  EXPECT_EQ(second.database_key, first.database_key);
  EXPECT_EQ(second.database_path, first.database_path);
  EXPECT_TRUE(fs::exists(storage_root() / first.storage_scope_id / "database" / "db.sqlite"));
}

TEST_F(TdlibStorage, AUsedFolderWithoutAKeyIsEmptied) {
  ClientView first = open_and_close();
  const fs::path folder = storage_root() / first.storage_scope_id;
  // Files left in the folder stand for data encrypted with a key that is now gone. Deleting only
  // the key makes the next create treat the folder as unusable.
  std::ofstream(folder / "database" / "td.binlog") << "encrypted with the lost key";
  std::ofstream(folder / "stray") << "x";
  ASSERT_TRUE(delete_database_key(scope_).ok());

  // The id is kept, but the folder's contents are cleared and its two subfolders are made again
  // under a new stored key.
  ClientView second = open_and_close();
  EXPECT_EQ(second.storage_scope_id, first.storage_scope_id);
  EXPECT_NE(second.database_key, first.database_key);
  EXPECT_EQ(stored(kDatabaseKeyName), second.database_key);
  EXPECT_FALSE(fs::exists(folder / "database" / "td.binlog"));
  EXPECT_FALSE(fs::exists(folder / "stray"));
  EXPECT_TRUE(fs::is_directory(folder / "database"));
  EXPECT_TRUE(fs::is_directory(folder / "files"));
}

TEST_F(TdlibStorage, AnEmptyFolderWithoutAKeyIsKept) {
  ClientView first = open_and_close();
  const fs::path folder = storage_root() / first.storage_scope_id;
  fs::remove_all(folder / "database");
  fs::remove_all(folder / "files");
  // Unusual permissions mark the folder: one made anew would not have them.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  ASSERT_TRUE(delete_database_key(scope_).ok());
  // The permissions surviving the create show an already empty folder is kept in place, not
  // removed and remade, even though its key was lost.
  ClientView second = open_and_close();
  EXPECT_EQ(fs::status(folder).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  EXPECT_NE(second.database_key, first.database_key);
}

TEST_F(TdlibStorage, BadStoredEntriesFailTheCreate) {
  const struct {
    std::string_view name;
    std::string value;
    std::string_view error;
  } cases[] = {
      {kStorageBindingName, b64("not a storage scope"), kBindingInvalid},
      {kStorageBindingName, "dGdfYR==", kBindingCorrupt},
      {kStorageBindingName, "%%%%", kBindingCorrupt},
      {kDatabaseKeyName, base64_encode(std::vector<std::uint8_t>(32, 7)).substr(0, 43),
       kDatabaseKeyCorrupt},
      {kDatabaseKeyName, base64_encode(std::vector<std::uint8_t>(31, 7)), kDatabaseKeyCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Both entries are cleared before each case, so only the one bad entry decides the error. A
    // refused create must also leave no lease use behind.
    ASSERT_TRUE(delete_storage_binding(scope_).ok());
    ASSERT_TRUE(delete_database_key(scope_).ok());
    ASSERT_TRUE(store_indexed_value(scope_, c.name, c.value).ok());
    auto r = create();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(use_count(*state_, lease_), 0u);
  }
}

TEST_F(TdlibStorage, LinksInPlaceOfStorageFoldersAreRefused) {
  ClientView first = open_and_close();
  const fs::path folder = storage_root() / first.storage_scope_id;
  fs::create_directories(dir_.path() / "elsewhere" / "database");
  fs::create_directories(dir_.path() / "elsewhere" / "files");

  // Three substitutions are tried in turn: the whole scope folder as a symlink, "files" as a
  // symlink, and "files" as a regular file. After each, the original layout is restored before the
  // next.
  fs::rename(folder, dir_.path() / "moved");
  fs::create_directory_symlink(dir_.path() / "elsewhere", folder);
  auto r = create();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kInvalidStoragePath);
  fs::remove(folder);

  fs::rename(dir_.path() / "moved", folder);
  fs::remove_all(folder / "files");
  fs::create_directory_symlink(dir_.path() / "elsewhere" / "files", folder / "files");
  r = create();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kInvalidStoragePath);
  fs::remove(folder / "files");

  std::ofstream(folder / "files") << "a file, not a folder";
  r = create();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kInvalidStoragePath);
  EXPECT_EQ(use_count(*state_, lease_), 0u);
  fs::remove(folder / "files");
  // With the real folders back, a create works again and reuses the first key, so the refusals
  // changed nothing stored.
  EXPECT_TRUE(open_and_close().database_key == first.database_key);
}

TEST_F(TdlibStorage, WipeNeedsACapability) {
  // A missing lease is reported separately from a lease the vault does not know.
  auto r = wipe(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kCapabilityRequired);
  r = wipe(std::string("lease.unknown"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kInvalidVaultCapability);
}

TEST_F(TdlibStorage, WipeIsRefusedWhileAClientIsOpenAndSucceedsAfterClose) {
  auto handle = create();
  ASSERT_TRUE(handle.ok()) << handle.error();
  const std::string id = registered(*state_, *handle)->storage_scope_id;
  // An open client holds one lease use and blocks the wipe. The entries and the folder stay
  // untouched.
  auto refused = wipe(lease_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kWipeWhileOpen);
  EXPECT_EQ(use_count(*state_, lease_), 1u);
  EXPECT_TRUE(stored(kDatabaseKeyName) && stored(kStorageBindingName));
  EXPECT_TRUE(fs::is_directory(storage_root() / id));

  close(*handle);
  auto wiped = wipe(lease_);
  ASSERT_TRUE(wiped.ok()) << wiped.error();
  // A successful wipe answers JSON null. It removes both entries, the index and the scope's
  // folder, but keeps the shared telegram and connectors folders.
  EXPECT_EQ(*wiped, nullptr);
  EXPECT_EQ(use_count(*state_, lease_), 0u);
  EXPECT_FALSE(stored(kDatabaseKeyName));
  EXPECT_FALSE(stored(kStorageBindingName));
  EXPECT_TRUE(index().empty());
  EXPECT_FALSE(fs::exists(storage_root() / id));
  EXPECT_TRUE(fs::is_directory(storage_root()));
  EXPECT_TRUE(fs::is_directory(data_ / "connectors"));
  {
    // The registry is read under its mutex. The wipe's mark on the scope must be cleared once it
    // finishes.
    std::lock_guard registry(state_->registry_mutex);
    EXPECT_TRUE(state_->registry.wiping_vault_scopes.empty());
  }
  // The lease still works; the next create binds a new id.
  ClientView next = open_and_close();
  EXPECT_NE(next.storage_scope_id, id);
}

TEST_F(TdlibStorage, WipeOfAScopeWithoutStorageDeletesNothing) {
  // With no binding, there is no folder to find. The wipe succeeds and leaves an unrelated entry
  // and its index line as they were.
  ASSERT_TRUE(store_indexed_value(scope_, "other", "AAAA").ok());
  auto r = wipe(lease_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(index(), std::vector<std::string>{"other"});
  EXPECT_EQ(stored("other"), "AAAA");
}

TEST_F(TdlibStorage, WipeOfACorruptBindingDeletesTheEntriesButNoFolder) {
  ClientView first = open_and_close();
  // A binding that does not decode names no folder, so the entries go and the folder stays on
  // disk.
  ASSERT_TRUE(store_indexed_value(scope_, kStorageBindingName, "dGdfYR==").ok());
  auto r = wipe(lease_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(stored(kStorageBindingName));
  EXPECT_FALSE(stored(kDatabaseKeyName));
  EXPECT_TRUE(index().empty());
  EXPECT_TRUE(fs::is_directory(storage_root() / first.storage_scope_id));
}

// A corrupt index fails every wipe of the scope, but never before the entry
// being wiped is gone: the key and the binding are deleted first and
// unindexed after. Through the production storage class the vault wipe uses,
// the vault wipe itself and telegram_wipe (both delete the key first).
TEST_F(TdlibStorage, ACorruptIndexFailsTheWipeButNotBeforeTheKeyIsGone) {
  TelegramTdlibStorage storage(data_);
  struct Way {
    const char* name;
    std::function<Status()> wipe;
    bool key_gone;
    bool binding_gone;
  };
  auto status_of = [](const Result<Json>& r) -> Status {
    if (r) return ok_status();
    return fail(r.error());
  };
  // key_gone and binding_gone record which entry each way deletes before it fails on the index.
  // The binding delete removes only the binding; the other three ways remove only the key.
  const Way ways[] = {
      {"the storage class's key delete", [&] { return storage.delete_database_key(scope_); }, true,
       false},
      {"the binding delete", [&] { return delete_storage_binding(scope_); }, false, true},
      {"connector_vault_wipe",
       [&] { return status_of(connector_vault_wipe(*state_, storage, "main", lease_)); }, true, false},
      {"telegram_wipe", [&] { return status_of(wipe(lease_)); }, true, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    open_and_close();
    ASSERT_TRUE(stored(kDatabaseKeyName) && stored(kStorageBindingName));
    auto index_entry = open_vault_entry(scope_, kVaultIndexName);
    ASSERT_TRUE(index_entry.ok());
    // An unterminated JSON array makes the index unparsable while leaving it readable as a raw
    // value.
    ASSERT_TRUE(credentials::credential_write(index_entry.value(), "[\"unterminated").ok());

    Status wiped = way.wipe();
    ASSERT_FALSE(wiped.ok());
    EXPECT_EQ(wiped.error(), kVaultIndexCorrupt);
    EXPECT_EQ(!stored(kDatabaseKeyName), way.key_gone);
    EXPECT_EQ(!stored(kStorageBindingName), way.binding_gone);
    EXPECT_EQ(stored(kVaultIndexName), "[\"unterminated");

    // With the index mended, a wipe takes the rest.
    ASSERT_TRUE(credentials::credential_delete(index_entry.value()).ok());
    ASSERT_TRUE(wipe(lease_).ok());
    EXPECT_FALSE(stored(kDatabaseKeyName));
    EXPECT_FALSE(stored(kStorageBindingName));
  }
}

TEST_F(TdlibStorage, AFolderThatCannotBeRemovedStopsTheWipeAfterTheKey) {
  ClientView first = open_and_close();
  const fs::path pinned = storage_root() / first.storage_scope_id / "database" / "pinned";
  std::ofstream(pinned) << "x";
  // Without root or a file system with inode flags, the file cannot be pinned, so the test is
  // skipped.
  if (!set_immutable(pinned, true)) GTEST_SKIP() << "cannot make a file immutable here";
  auto r = wipe(lease_);
  // The flag is cleared before any ASSERT can return early; otherwise ScratchDir could not remove
  // the file.
  ASSERT_TRUE(set_immutable(pinned, false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kStorageWipeFailed);
  // The key is deleted before the folder removal is tried, and the binding is kept so a later wipe
  // can still locate the folder.
  EXPECT_FALSE(stored(kDatabaseKeyName));
  EXPECT_TRUE(stored(kStorageBindingName));
  EXPECT_EQ(use_count(*state_, lease_), 0u);
  // Once it can go, a second wipe finds the folder by the binding.
  ASSERT_TRUE(wipe(lease_).ok());
  EXPECT_FALSE(fs::exists(storage_root() / first.storage_scope_id));
  EXPECT_FALSE(stored(kStorageBindingName));
}

TEST_F(TdlibStorage, WipeRefusesALeaseReservedByAVaultWipe) {
  {
    // The block releases the VaultLock before the wipe is called.
    VaultLock vault = lock_connector_vault(*state_);
    ASSERT_TRUE(reserve_for_destructive_cleanup(vault, lease_).ok());
  }
  auto r = wipe(lease_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kVaultCapabilityReserved);
  VaultLock vault = lock_connector_vault(*state_);
  // Undoes the reservation so the lease is left as SetUp made it.
  unreserve_destructive_cleanup(vault, lease_, scope_);
}

TEST_F(TdlibStorage, TheVaultWipeRemovesTheStorageFolderToo) {
  ClientView first = open_and_close();
  ASSERT_TRUE(store_indexed_value(scope_, "secret", "AAAA").ok());
  TelegramTdlibStorage storage(data_);
  // Through the storage class, the vault wipe removes the scope's TDLib folder along with every
  // entry, including the unrelated "secret".
  auto r = connector_vault_wipe(*state_, storage, "main", lease_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(storage_root() / first.storage_scope_id));
  EXPECT_TRUE(index().empty());
  EXPECT_FALSE(stored(kDatabaseKeyName));
  EXPECT_FALSE(stored(kStorageBindingName));
  EXPECT_FALSE(stored("secret"));
}

}  // namespace
}  // namespace ov::telegram

// TDLib storage of a vault scope: the storage scope id bound to the scope by
// a vault entry, the scope's database key in a second vault entry, and the
// folders TDLib keeps its database and files in.
//
// - Storage scope id: "tg_" and the URL-safe Base64 (no padding) of 18
//   random bytes, 27 characters. Rule: 19 to 131 characters, "tg_" first,
//   then ASCII letters, digits, "_" and "-".
// - Binding: entry `telegram.tdlib.storage-scope.v1` of the vault scope,
//   holding the standard Base64 (with padding) of the id's characters.
// - Database key: entry `telegram.tdlib.database-key.v1`, the standard
//   Base64 of 32 random bytes (44 characters); TDLib gets this text as
//   `database_encryption_key`.
// - Folders: <client data folder>/connectors/telegram/<id>/{database,files}.
//   Each level is created on its own (never its parents), must be a real
//   folder (a symbolic link is refused) and must canonicalise to a child of
//   its canonical parent. `connectors` and `telegram` are never removed.
//
// The binding is made under the vault lock (inside `telegram_create`); the
// key and the folders are read and made with no lock held, kept safe by the
// caller's registry reservation and lease use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "src/telegram/vault_leases.h"
#include "src/telegram/vault_native.h"

namespace ov::telegram {

inline constexpr std::string_view kStorageScopePrefix = "tg_";
inline constexpr std::size_t kStorageScopeRandomBytes = 18;
inline constexpr std::size_t kDatabaseKeyBytes = 32;
inline constexpr std::string_view kConnectorsFolder = "connectors";
inline constexpr std::string_view kTelegramFolder = "telegram";
inline constexpr std::string_view kDatabaseFolder = "database";
inline constexpr std::string_view kFilesFolder = "files";

inline constexpr std::string_view kBindingCorrupt = "connector vault storage binding is corrupt";
inline constexpr std::string_view kBindingInvalid = "connector vault storage binding is invalid";
inline constexpr std::string_view kStorageRandomnessUnavailable =
    "secure Telegram storage scope randomness is unavailable";
inline constexpr std::string_view kGeneratedStorageScopeInvalid =
    "generated Telegram storage scope is invalid";
inline constexpr std::string_view kDatabaseKeyCorrupt = "Telegram database key is corrupt";
inline constexpr std::string_view kDatabaseKeyRandomnessUnavailable =
    "secure Telegram database key randomness is unavailable";
inline constexpr std::string_view kDatabaseKeyInvalid = "Telegram database key is invalid";
inline constexpr std::string_view kInvalidStorageScope = "invalid Telegram storage scope";
inline constexpr std::string_view kAppDataUnavailable = "app data directory is unavailable";
inline constexpr std::string_view kStorageRootUnavailable = "connector storage root is unavailable";
inline constexpr std::string_view kStoragePathUnavailable = "connector storage path is unavailable";
inline constexpr std::string_view kInvalidStoragePath = "invalid connector storage path";
inline constexpr std::string_view kStorageCreateFailed =
    "failed to create connector storage directory";
inline constexpr std::string_view kUndecryptableRemoveFailed =
    "failed to remove undecryptable TDLib storage";
inline constexpr std::string_view kStorageWipeFailed = "failed to wipe TDLib storage";

// ---- Texts and checks ---------------------------------------------------------

bool is_valid_storage_scope_id(std::string_view text);
// The id a stored binding names: kBindingCorrupt unless the text has the
// page's value shape, decodes as canonical standard Base64 (padding, zero
// unused bits, the same text when encoded again) and is UTF-8;
// kBindingInvalid when the decoded text is no storage scope id.
Result<std::string> parse_storage_binding(std::string_view text);
// Canonical standard Base64 of exactly 32 bytes.
bool is_valid_database_key(std::string_view text);

// ---- Vault entries --------------------------------------------------------------

// The scope's storage scope id, binding a new one (stored and indexed) when
// there is none. Runs under the vault lock.
Result<std::string> ensure_storage_binding(VaultLock& vault, std::string_view vault_scope);
// The bound id, none, or corrupt (a stored text that `parse_storage_binding`
// rejects). Store failures are "connector vault is unavailable".
Result<StorageBindingState> read_storage_binding(std::string_view vault_scope);
// Deletes the binding entry (a missing one counts as deleted), then
// unindexes it: a corrupt index fails the call after the entry is gone.
Status delete_storage_binding(std::string_view vault_scope);

// The stored key, none, or kDatabaseKeyCorrupt.
Result<std::optional<std::string>> read_database_key(std::string_view vault_scope);
// The stored key, or a new one made, stored and indexed. The 32 random bytes
// are wiped as soon as they are encoded, the encoded key on every failure.
Result<std::string> ensure_database_key(std::string_view vault_scope);
// Deletes the key entry (by name; a missing one counts as deleted), then
// unindexes it: a corrupt index fails the call after the key is gone.
Status delete_database_key(std::string_view vault_scope);

// ---- Folders ------------------------------------------------------------------

// <data_dir>/connectors/telegram, canonical, made as needed. `data_dir` is
// created with its parents when missing (kAppDataUnavailable on failure).
Result<std::filesystem::path> connector_storage_root(const std::filesystem::path& data_dir);
// The canonical child folder `child` of `parent`, created (alone) when
// missing. `child` is 1 to 131 ASCII letters, digits, ".", "_" or "-".
Result<std::filesystem::path> ensure_storage_subdirectory(const std::filesystem::path& parent,
                                                          std::string_view child);
// The canonical storage folder of `storage_scope_id` when it exists, none
// when it does not.
Result<std::optional<std::filesystem::path>> telegram_storage_path(
    const std::filesystem::path& data_dir, std::string_view storage_scope_id);
// Removes `folder` with everything in it; `failure_text` on any failure.
Status remove_storage_folder(const std::filesystem::path& folder, std::string_view failure_text);

// What a new client gets: TDLib's two folders (canonical paths as UTF-8, a
// byte that is no UTF-8 replaced by U+FFFD) and the key. Move-only; the key
// is wiped when the record goes.
struct PreparedStorage {
  PreparedStorage() = default;
  PreparedStorage(PreparedStorage&&) = default;
  PreparedStorage& operator=(PreparedStorage&&) = delete;
  ~PreparedStorage();

  std::string database_path;
  std::string files_path;
  std::string database_key;
};

// The storage of a create, with no lock held: locate the folder; read the
// key; a used folder (an entry in it, or unlistable) without a key cannot be
// decrypted and is removed (kUndecryptableRemoveFailed); make the root, the
// folder, `database` and `files`; make a key when none was stored.
Result<PreparedStorage> prepare_client_storage(const std::filesystem::path& data_dir,
                                               std::string_view vault_scope,
                                               std::string_view storage_scope_id);

// The TDLib storage as the connector vault's wipe deletes it, in the client
// data folder `data_dir`.
class TelegramTdlibStorage final : public VaultTdlibStorage {
 public:
  explicit TelegramTdlibStorage(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  Result<StorageBindingState> read_storage_binding(std::string_view vault_scope) override;
  Status delete_database_key(std::string_view vault_scope) override;
  Status remove_storage_folder(std::string_view storage_scope_id) override;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace ov::telegram

/*
 * Keeps two vault entries per vault scope and the TDLib folders that go with them. The entries are
 * the storage binding, which is the Base64 of a storage scope id, and the TDLib database key,
 * which is Base64 of random bytes. The folders are data_dir/connectors/telegram/<id> with a
 * database and a files subfolder, each checked to be a real, non-link folder directly under its
 * canonical parent. prepare_client_storage combines them before a client opens: it locates the
 * folder, reads the key, clears a used folder that has no key, creates the folders and then the
 * key. TelegramTdlibStorage gives the vault wipe the read, key-delete and folder-remove steps.
 */
#include "src/telegram/storage.h"

#include <system_error>

#include "base/common/base64.h"
#include "platform/credential_store.h"
#include "platform/random.h"
#include "src/credentials/credentials.h"
#include "src/telegram/refuse.h"
#include "src/telegram/utf8.h"
#include "src/telegram/vault_entries.h"

namespace ov::telegram {
namespace {

namespace fs = std::filesystem;

// Both bounds are inclusive; is_valid_storage_scope_id rejects anything shorter or longer.
constexpr std::size_t kMinStorageScopeLength = 19;
constexpr std::size_t kMaxStorageScopeLength = 131;
constexpr std::size_t kMaxChildLength = 131;

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Admits only ASCII letters, digits, '.', '_' and '-', so a child name carries no path separator
// and joins onto its parent as a single component.
bool is_child_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxChildLength) return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// The bytes of a canonical standard Base64 text (padding required, unused
// bits zero, only the alphabet's characters), or none. Canonical means
// that encoding the bytes again gives the same text.
std::optional<platform::SecretBytes> decode_canonical(std::string_view text) {
  // The buffer is sized for the largest possible decode of the text, and the result is then copied
  // down to the decoded length.
  platform::SecretBytes bytes(base64_decoded_capacity(text.size()));
  auto length = base64_decode_canonical(text, {bytes.data(), bytes.size()});
  if (!length) return std::nullopt;
  return platform::SecretBytes(bytes.data(), *length);
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// The canonical parent of a canonical `path` equals `parent`.
bool is_child_of(const fs::path& path, const fs::path& parent) {
  // The comparison is on path text, so both paths must already be canonical for it to mean
  // containment.
  return path.parent_path() == parent && path.has_filename();
}

// The attributes of `path` itself (a link at its end not followed).
Result<fs::file_status> own_status(const fs::path& path) {
  // A missing path comes back as not_found together with an error code; only other errors count as
  // unavailable.
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) return refuse(kStoragePathUnavailable);
  return status;
}

// The folder `path` as it stands: none when missing, else the canonical path
// of a real folder that is a child of `parent`.
Result<std::optional<fs::path>> existing_child_folder(const fs::path& path,
                                                      const fs::path& parent) {
  OV_TRY(fs::file_status status, own_status(path));
  if (status.type() == fs::file_type::not_found) return std::optional<fs::path>();
  // A link is refused before canonical() can follow it, so the folder cannot resolve to somewhere
  // else and then pass the parent check.
  if (fs::is_symlink(status) || !fs::is_directory(status)) return refuse(kInvalidStoragePath);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return refuse(kStoragePathUnavailable);
  if (!is_child_of(canonical, parent)) return refuse(kInvalidStoragePath);
  return std::optional<fs::path>(std::move(canonical));
}

// A folder counts as used when it holds an entry or cannot be listed.
bool folder_is_used(const fs::path& folder) {
  // An unlistable folder counts as used, so prepare_client_storage removes it instead of reusing
  // it when there is no key.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  return it != fs::directory_iterator();
}

}  // namespace

// ---- Texts and checks ---------------------------------------------------------

bool is_valid_storage_scope_id(std::string_view text) {
  // A generated id is the prefix plus base64url text, whose alphabet is letters, digits, '-' and
  // '_', so only its length can make it fail.
  if (text.size() < kMinStorageScopeLength || text.size() > kMaxStorageScopeLength) return false;
  if (!text.starts_with(kStorageScopePrefix)) return false;
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

// Undecodable text, or text that is not UTF-8, is kBindingCorrupt; a decoded text that is not a
// valid scope id is kBindingInvalid.
Result<std::string> parse_storage_binding(std::string_view text) {
  if (!is_valid_vault_value(text)) return refuse(kBindingCorrupt);
  auto bytes = decode_canonical(text);
  if (!bytes) return refuse(kBindingCorrupt);
  std::string id(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(id)) return refuse(kBindingCorrupt);
  if (!is_valid_storage_scope_id(id)) return refuse(kBindingInvalid);
  return id;
}

// Valid only as canonical standard Base64 of exactly kDatabaseKeyBytes bytes; any other length or
// encoding is refused.
bool is_valid_database_key(std::string_view text) {
  auto bytes = decode_canonical(text);
  return bytes && bytes->size() == kDatabaseKeyBytes;
}

// ---- Vault entries --------------------------------------------------------------

Result<std::string> ensure_storage_binding(VaultLock&, std::string_view vault_scope) {
  // The VaultLock argument is required, so the read-or-create runs under the vault lock and two
  // callers cannot each create and store a different binding.
  OV_TRY(auto stored, read_vault_value(vault_scope, kStorageBindingName));
  if (stored) return parse_storage_binding(*stored);

  platform::SecretBytes random(kStorageScopeRandomBytes);
  if (!platform::fill_random({random.data(), random.size()}))
    return refuse(kStorageRandomnessUnavailable);
  std::string id = std::string(kStorageScopePrefix) + base64url_encode(random.bytes());
  random = platform::SecretBytes();  // wiped
  if (!is_valid_storage_scope_id(id)) return refuse(kGeneratedStorageScopeInvalid);

  // The id is stored as standard Base64 of its bytes, which is the form parse_storage_binding
  // decodes.
  const std::string binding =
      base64_encode({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
  OV_TRY_STATUS(store_indexed_value(vault_scope, kStorageBindingName, binding));
  return id;
}

Result<StorageBindingState> read_storage_binding(std::string_view vault_scope) {
  OV_TRY(auto stored, read_vault_value(vault_scope, kStorageBindingName));
  if (!stored) return StorageBindingState{};
  auto id = parse_storage_binding(*stored);
  // A binding that fails to parse is reported as corrupt state rather than as an error, so a
  // caller such as the wipe can still proceed.
  if (!id) return StorageBindingState{std::nullopt, /*corrupt=*/true};
  return StorageBindingState{std::move(id).value(), /*corrupt=*/false};
}

Status delete_storage_binding(std::string_view vault_scope) {
  return delete_then_unindex_value(vault_scope, kStorageBindingName);
}

Result<std::optional<std::string>> read_database_key(std::string_view vault_scope) {
  OV_TRY(auto stored, read_vault_value(vault_scope, kDatabaseKeyName));
  if (!stored) return std::optional<std::string>();
  // A bad stored key is wiped from memory and refused, not replaced, so ensure_database_key never
  // overwrites it with a fresh key.
  if (!is_valid_database_key(*stored)) {
    credentials::wipe_secret(*stored);
    return refuse(kDatabaseKeyCorrupt);
  }
  return stored;
}

Result<std::string> ensure_database_key(std::string_view vault_scope) {
  OV_TRY(auto stored, read_database_key(vault_scope));
  if (stored) return std::move(*stored);

  // The scope limits the random bytes' lifetime, so they are wiped before the key text is checked
  // or stored.
  std::string key;
  {
    platform::SecretBytes random(kDatabaseKeyBytes);
    if (!platform::fill_random({random.data(), random.size()}))
      return refuse(kDatabaseKeyRandomnessUnavailable);
    key = base64_encode(random.bytes());
  }  // the random bytes are wiped here
  if (!is_valid_database_key(key)) {
    credentials::wipe_secret(key);
    return refuse(kDatabaseKeyInvalid);
  }
  // On a failed store the generated key text is wiped before the error is returned.
  if (Status stored_key = store_indexed_value(vault_scope, kDatabaseKeyName, key); !stored_key) {
    credentials::wipe_secret(key);
    return fail(stored_key.error());
  }
  return key;
}

Status delete_database_key(std::string_view vault_scope) {
  return delete_then_unindex_value(vault_scope, kDatabaseKeyName);
}

// ---- Folders ------------------------------------------------------------------

Result<fs::path> connector_storage_root(const fs::path& data_dir) {
  // data_dir is created and then canonicalised so that every later parent check compares canonical
  // paths.
  if (data_dir.empty()) return refuse(kAppDataUnavailable);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return refuse(kAppDataUnavailable);
  fs::path canonical = fs::canonical(data_dir, ec);
  if (ec) return refuse(kAppDataUnavailable);
  OV_TRY(fs::path connectors, ensure_storage_subdirectory(canonical, kConnectorsFolder));
  return ensure_storage_subdirectory(connectors, kTelegramFolder);
}

Result<fs::path> ensure_storage_subdirectory(const fs::path& parent, std::string_view child) {
  if (!is_child_name(child)) return refuse(kInvalidStoragePath);
  std::error_code ec;
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return refuse(kStorageRootUnavailable);
  const fs::path joined = canonical_parent / child;
  OV_TRY(auto existing, existing_child_folder(joined, canonical_parent));
  if (existing) return std::move(*existing);
  // create_directory returns false when the folder already exists, so a folder that appears after
  // the first look is reported as a failure.
  if (!fs::create_directory(joined, ec) || ec) return refuse(kStorageCreateFailed);
  // The new folder is checked again, because it could have been replaced or removed between
  // creation and this look.
  OV_TRY(auto created, existing_child_folder(joined, canonical_parent));
  if (!created) return refuse(kStoragePathUnavailable);  // removed again at once
  return std::move(*created);
}

Result<std::optional<fs::path>> telegram_storage_path(const fs::path& data_dir,
                                                      std::string_view storage_scope_id) {
  if (!is_valid_storage_scope_id(storage_scope_id)) return refuse(kInvalidStorageScope);
  OV_TRY(fs::path root, connector_storage_root(data_dir));
  return existing_child_folder(root / storage_scope_id, root);
}

Status remove_storage_folder(const fs::path& folder, std::string_view failure_text) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return refuse(failure_text);
  return ok_status();
}

// Wipes the key text so it does not remain in freed memory once the prepared storage goes.
PreparedStorage::~PreparedStorage() { credentials::wipe_secret(database_key); }

// Example: a folder with files and no stored key is removed, recreated empty, and given a new key.
// A missing folder with a stored key gets new folders and keeps its key.
Result<PreparedStorage> prepare_client_storage(const fs::path& data_dir,
                                               std::string_view vault_scope,
                                               std::string_view storage_scope_id) {
  OV_TRY(auto folder, telegram_storage_path(data_dir, storage_scope_id));
  // Folder contents matter only when no key is stored, since TDLib data without its key cannot be
  // decrypted.
  const bool used = folder && folder_is_used(*folder);
  OV_TRY(auto stored_key, read_database_key(vault_scope));
  PreparedStorage prepared;
  if (stored_key) prepared.database_key = std::move(*stored_key);
  const bool has_key = !prepared.database_key.empty();
  if (used && !has_key) {
    OV_TRY_STATUS(remove_storage_folder(*folder, kUndecryptableRemoveFailed));
  }

  OV_TRY(fs::path root, connector_storage_root(data_dir));
  OV_TRY(fs::path storage, ensure_storage_subdirectory(root, storage_scope_id));
  OV_TRY(fs::path database, ensure_storage_subdirectory(storage, kDatabaseFolder));
  OV_TRY(fs::path files, ensure_storage_subdirectory(storage, kFilesFolder));
  // The key is generated only after every folder step has succeeded, so a folder failure never
  // leaves a newly stored key behind.
  if (!has_key) {
    OV_TRY(prepared.database_key, ensure_database_key(vault_scope));
  }
  prepared.database_path = path_text(database);
  prepared.files_path = path_text(files);
  return prepared;
}

// ---- The vault wipe's view ------------------------------------------------------

Result<StorageBindingState> TelegramTdlibStorage::read_storage_binding(
    std::string_view vault_scope) {
  return telegram::read_storage_binding(vault_scope);
}

Status TelegramTdlibStorage::delete_database_key(std::string_view vault_scope) {
  return telegram::delete_database_key(vault_scope);
}

// A missing folder counts as success, so repeating a wipe still succeeds.
Status TelegramTdlibStorage::remove_storage_folder(std::string_view storage_scope_id) {
  OV_TRY(auto folder, telegram_storage_path(data_dir_, storage_scope_id));
  if (!folder) return ok_status();
  return telegram::remove_storage_folder(*folder, kStorageWipeFailed);
}

}  // namespace ov::telegram

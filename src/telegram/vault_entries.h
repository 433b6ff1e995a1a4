// Entries of the connector vault in the credential store: how a (scope, name)
// pair becomes an entry, the per-scope index of stored names, the names only
// native code may touch, and the shape of a value the page writes.
//
// - Service `app.orvella.connector-vault`; account: the scope's length in
//   decimal, ":", the scope, ":", the name ("7:connect:refresh"), so the
//   account stays unambiguous although both parts may hold ":".
// - Token rule for scopes, names and leases: 1 to 160 characters, each an
//   ASCII letter or digit or one of "-", ".", ":", "_".
// - Index: the entry `__index__` of a scope holds the scope's other names as
//   a compact JSON array of strings (`["Beta","alpha","zeta"]`), kept sorted
//   in byte order and free of duplicates by the writers; an empty list is
//   never stored, the entry is deleted instead. The store has no listing, so
//   the index is the only record of what a scope holds: a wipe deletes by it.
//
// Every store failure except a missing entry becomes "connector vault is
// unavailable"; the store's own text is dropped. Callers serialise the
// operations of one scope under the vault lock (vault_leases.h); nothing here
// locks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"
#include "src/credentials/credentials.h"

namespace ov::telegram {

inline constexpr std::string_view kConnectorVaultService = "app.orvella.connector-vault";

// Native-only names: the page's read, write and remove may not use them.
inline constexpr std::string_view kVaultIndexName = "__index__";
inline constexpr std::string_view kStorageBindingName = "telegram.tdlib.storage-scope.v1";
inline constexpr std::string_view kDatabaseKeyName = "telegram.tdlib.database-key.v1";

inline constexpr std::size_t kMaxVaultTokenLength = 160;
inline constexpr std::size_t kMaxPageValueLength = 98'304;

inline constexpr std::string_view kInvalidVaultToken = "invalid connector vault token";
inline constexpr std::string_view kVaultUnavailable = "connector vault is unavailable";
inline constexpr std::string_view kVaultIndexCorrupt = "connector vault index is corrupt";
inline constexpr std::string_view kVaultIndexFailed = "connector vault index failed";
inline constexpr std::string_view kNativeOnlyName = "connector secret is native-only";
inline constexpr std::string_view kInvalidVaultValue = "invalid connector vault value";

// The token rule.
bool is_vault_token(std::string_view text);

// The account of (scope, name), without any check.
std::string vault_account(std::string_view scope, std::string_view name);

// Applies the token rule to the scope and then the name ("invalid connector
// vault token") and opens the entry ("connector vault is unavailable").
Result<credentials::Entry> open_vault_entry(std::string_view scope, std::string_view name);

// An index text as stored: one JSON array of strings, whitespace allowed
// around it, nothing else ("connector vault index is corrupt"). Elements are
// taken as they are: not checked, sorted or de-duplicated.
Result<std::vector<std::string>> parse_vault_index(std::string_view text);
// The compact stored form of a list ("connector vault index failed" when it
// cannot be serialised).
Result<std::string> serialize_vault_index(const std::vector<std::string>& names);

// The scope's names in stored order; a scope without an index has none.
Result<std::vector<std::string>> read_vault_index(std::string_view scope);
// Stores the list as the scope's index, or deletes the index when it is empty.
Status write_vault_index(std::string_view scope, const std::vector<std::string>& names);

// The list with `name` added: appended, sorted in byte order, de-duplicated.
std::vector<std::string> index_with_name(std::vector<std::string> names, std::string_view name);
// The list without any occurrence of `name`, the rest in their order.
std::vector<std::string> index_without_name(std::vector<std::string> names, std::string_view name);

// "connector secret is native-only" for the three native-only names (whole
// name, exact comparison).
Status reject_native_only_name(std::string_view name);

// The page's value rule: at most 98,304 characters, a multiple of 4, at most
// two "=" at the end, every other character from the standard Base64
// alphabet. The empty text passes. The value is not decoded.
bool is_valid_vault_value(std::string_view text);

// The stored text of (scope, name), or nothing when there is none.
Result<std::optional<std::string>> read_vault_value(std::string_view scope, std::string_view name);

// Stores `value` under (scope, name) and makes sure the scope's index lists
// the name. A name the index lacks goes into the index first and the value is
// written after it, so that no moment exists, however the process ends, at
// which a value is stored that the index does not list (a wipe, which deletes
// by the index, would leave it behind). When the value write then fails the
// index is put back as it was (best effort; a listed name without a value is
// harmless: it reads as none and deletes as already deleted).
// Errors: the index read's, the entry's, the index write's (nothing stored),
// or "connector vault is unavailable" for the value write (earlier value
// kept).
Status store_indexed_value(std::string_view scope, std::string_view name, std::string_view value);

// Deletes (scope, name) and removes every occurrence of the name from the
// scope's index, rewriting it even when the name was not listed (an empty
// list deletes it). A missing entry counts as deleted; a failed delete gives
// "connector vault is unavailable" and leaves the index as it was. The index
// is read first, so a corrupt one stops the remove before anything is
// deleted (the page's remove).
Status delete_indexed_value(std::string_view scope, std::string_view name);

// The same for the native entries a wipe deletes (the storage binding and
// the database key), in the other order: the entry goes first and the index
// is read afterwards, so that a corrupt index fails the wipe without keeping
// the key or the binding.
Status delete_then_unindex_value(std::string_view scope, std::string_view name);

}  // namespace ov::telegram

#include "src/telegram/vault_entries.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/common/base64.h"

namespace ov::telegram {
namespace {

using credentials::ErrorKind;

Err<std::string> unavailable() { return fail(std::string(kVaultUnavailable)); }

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

}  // namespace

bool is_vault_token(std::string_view text) {
  return !text.empty() && text.size() <= kMaxVaultTokenLength &&
         std::all_of(text.begin(), text.end(), is_token_char);
}

std::string vault_account(std::string_view scope, std::string_view name) {
  std::string account = std::to_string(scope.size());
  account.reserve(account.size() + scope.size() + name.size() + 2);
  account.append(":").append(scope).append(":").append(name);
  return account;
}

Result<credentials::Entry> open_vault_entry(std::string_view scope, std::string_view name) {
  if (!is_vault_token(scope) || !is_vault_token(name)) return fail(std::string(kInvalidVaultToken));
  auto entry = credentials::credential_open(kConnectorVaultService, vault_account(scope, name));
  if (!entry) return unavailable();
  return std::move(entry).value();
}

Result<std::vector<std::string>> parse_vault_index(std::string_view text) {
  // Strict JSON: surrounding JSON whitespace only, no comments, nothing after
  // the value.
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                            /*ignore_comments=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return fail(std::string(kVaultIndexCorrupt));
  std::vector<std::string> names;
  names.reserve(parsed.size());
  for (const auto& element : parsed) {
    if (!element.is_string()) return fail(std::string(kVaultIndexCorrupt));
    names.push_back(element.get<std::string>());
  }
  return names;
}

Result<std::string> serialize_vault_index(const std::vector<std::string>& names) {
  try {
    // dump() without indentation writes "[" names "," ... "]" with no spaces,
    // escaping what JSON requires and keeping other UTF-8 as it is.
    return nlohmann::json(names).dump();
  } catch (const nlohmann::json::exception&) {
    return fail(std::string(kVaultIndexFailed));  // a name that is no UTF-8
  }
}

Result<std::vector<std::string>> read_vault_index(std::string_view scope) {
  OV_TRY(auto entry, open_vault_entry(scope, kVaultIndexName));
  auto text = credentials::credential_read(entry);
  if (!text) {
    if (text.error().kind == ErrorKind::missing_entry) return std::vector<std::string>{};
    return unavailable();
  }
  auto names = parse_vault_index(text.value());
  credentials::wipe_secret(text.value());
  return names;
}

Status write_vault_index(std::string_view scope, const std::vector<std::string>& names) {
  OV_TRY(auto entry, open_vault_entry(scope, kVaultIndexName));
  if (names.empty()) {
    auto removed = credentials::credential_delete(entry);
    if (!removed && removed.error().kind != ErrorKind::missing_entry) return unavailable();
    return {};
  }
  OV_TRY(std::string text, serialize_vault_index(names));
  if (!credentials::credential_write(entry, text)) return unavailable();
  return {};
}

std::vector<std::string> index_with_name(std::vector<std::string> names, std::string_view name) {
  names.emplace_back(name);
  std::sort(names.begin(), names.end());  // std::string orders by unsigned bytes
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> index_without_name(std::vector<std::string> names, std::string_view name) {
  std::erase(names, name);
  return names;
}

Status reject_native_only_name(std::string_view name) {
  if (name == kVaultIndexName || name == kStorageBindingName || name == kDatabaseKeyName) {
    return fail(std::string(kNativeOnlyName));
  }
  return {};
}

bool is_valid_vault_value(std::string_view text) {
  if (text.size() > kMaxPageValueLength || text.size() % 4 != 0) return false;
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=' && text.size() - body < 2) --body;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(body),
                     is_base64_char);
}

Result<std::optional<std::string>> read_vault_value(std::string_view scope, std::string_view name) {
  OV_TRY(auto entry, open_vault_entry(scope, name));
  auto text = credentials::credential_read(entry);
  if (!text) {
    if (text.error().kind == ErrorKind::missing_entry) return std::optional<std::string>{};
    return unavailable();
  }
  return std::optional<std::string>(std::move(text).value());
}

Status store_indexed_value(std::string_view scope, std::string_view name, std::string_view value) {
  OV_TRY(auto names, read_vault_index(scope));
  OV_TRY(auto entry, open_vault_entry(scope, name));
  const bool listed = std::find(names.begin(), names.end(), name) != names.end();
  if (!listed) OV_TRY_STATUS(write_vault_index(scope, index_with_name(names, name)));
  if (!credentials::credential_write(entry, value)) {
    if (!listed) (void)write_vault_index(scope, names);
    return unavailable();
  }
  return {};
}

namespace {

// Deletes the entry; a missing one counts as deleted.
Status delete_entry(std::string_view scope, std::string_view name) {
  OV_TRY(auto entry, open_vault_entry(scope, name));
  auto removed = credentials::credential_delete(entry);
  if (!removed && removed.error().kind != ErrorKind::missing_entry) return unavailable();
  return {};
}

}  // namespace

Status delete_indexed_value(std::string_view scope, std::string_view name) {
  OV_TRY(auto names, read_vault_index(scope));
  OV_TRY_STATUS(delete_entry(scope, name));
  return write_vault_index(scope, index_without_name(std::move(names), name));
}

Status delete_then_unindex_value(std::string_view scope, std::string_view name) {
  OV_TRY_STATUS(delete_entry(scope, name));
  OV_TRY(auto names, read_vault_index(scope));
  return write_vault_index(scope, index_without_name(std::move(names), name));
}

}  // namespace ov::telegram

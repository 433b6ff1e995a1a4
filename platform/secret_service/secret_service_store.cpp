#include "platform/secret_service/secret_service_store.h"

#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <string>

namespace ov::platform {
namespace {

constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* item_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSecretServiceSchemaName.data();  // a literal, so NUL-terminated
    s.flags = SECRET_SCHEMA_NONE;              // items carry xdg:schema and are matched by it
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Errors that mean the store cannot be reached at all, as opposed to a store
// that answered with a failure.
bool means_unreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_NOT_FOUND:
      case G_IO_ERROR_TIMED_OUT:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Takes ownership of `raw`. Errors met while connecting are always
// `unreachable`: without a connection there is no store to fail.
StoreError to_store_error(GError* raw, bool connecting) {
  if (raw == nullptr)
    return {StoreErrorKind::failure, "the Secret Service failed without a reason"};
  ErrorPtr error(raw);
  g_dbus_error_strip_remote_error(error.get());
  bool unreachable = connecting || means_unreachable(error.get());
  return {unreachable ? StoreErrorKind::unreachable : StoreErrorKind::failure,
          error->message != nullptr ? error->message : ""};
}

Err<StoreError> failure(GError* raw) { return Err{to_store_error(raw, false)}; }
Err<StoreError> failure(const char* text) { return Err{StoreError{StoreErrorKind::failure, text}}; }

StoreResult<ObjectPtr<SecretService>> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service == nullptr) return Err{to_store_error(raw, true)};
  return ObjectPtr<SecretService>(service);
}

TablePtr attributes_for(std::initializer_list<std::pair<const char*, std::string_view>> pairs) {
  TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  for (const auto& [name, value] : pairs) {
    g_hash_table_replace(table.get(), const_cast<char*>(name),
                         g_strndup(value.data(), static_cast<gsize>(value.size())));
  }
  return table;
}

SecretSearchFlags flags(int bits) { return static_cast<SecretSearchFlags>(bits); }

StoreResult<ItemList> find(SecretService* service, std::string_view target, SecretSearchFlags how) {
  TablePtr attributes = attributes_for({{"target", target}});
  GError* raw = nullptr;
  GList* items =
      secret_service_search_sync(service, item_schema(), attributes.get(), how, nullptr, &raw);
  if (raw != nullptr) {
    g_list_free_full(items, g_object_unref);
    return failure(raw);
  }
  return ItemList(items);
}

const char* path_of(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// Unlocks that wait for the user's answer to the service's prompt.
std::atomic<int> g_unlocks_waiting{0};

// Unlocks `objects` (collections or items); the service may ask the user
// first. The number unlocked, or the failure.
StoreResult<gint> unlock(SecretService* service, GList* objects) {
  g_unlocks_waiting.fetch_add(1);
  GError* raw = nullptr;
  gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &raw);
  g_unlocks_waiting.fetch_sub(1);
  if (raw != nullptr) return failure(raw);
  return unlocked;
}

}  // namespace

bool SecretServiceStore::waiting_for_user() const { return g_unlocks_waiting.load() > 0; }

StoreResult<void> SecretServiceStore::write(const CredentialItem& item,
                                            std::span<const std::uint8_t> blob) {
  OV_TRY(auto service, connect());

  GError* raw = nullptr;
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  if (raw != nullptr) return failure(raw);
  if (!collection) return failure("the Secret Service has no default keyring");
  if (secret_collection_get_locked(collection.get())) {
    GList one{collection.get(), nullptr, nullptr};
    OV_TRY(gint unlocked, unlock(service.get(), &one));
    if (unlocked == 0) return failure("the default keyring is locked");
  }

  // libsecret copies the bytes into its own non-pageable memory, which it
  // zeroes when the value is released.
  static const gchar kEmpty[] = "";
  ValuePtr value(
      secret_value_new(blob.empty() ? kEmpty : reinterpret_cast<const gchar*>(blob.data()),
                       static_cast<gssize>(blob.size()), kContentType));
  TablePtr attributes = attributes_for(
      {{"service", item.service}, {"account", item.account}, {"target", item.target}});
  std::string label(item.label);
  ObjectPtr<SecretItem> created(
      secret_item_create_sync(collection.get(), item_schema(), attributes.get(), label.c_str(),
                              value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
  if (!created) return failure(raw);

  // One item per target: drop any other item that still carries this target.
  OV_TRY(auto items, find(service.get(), item.target, flags(SECRET_SEARCH_ALL)));
  const char* kept = path_of(created.get());
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    if (g_strcmp0(path_of(it->data), kept) == 0) continue;
    if (!secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &raw)) return failure(raw);
  }
  return {};
}

StoreResult<SecretBytes> SecretServiceStore::read(std::string_view target) {
  OV_TRY(auto service, connect());
  OV_TRY(auto items, find(service.get(), target, flags(SECRET_SEARCH_LOAD_SECRETS)));
  if (!items) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  if (secret_item_get_locked(SECRET_ITEM(items.get()->data))) {
    GList one{items.get()->data, nullptr, nullptr};
    OV_TRY_STATUS(unlock(service.get(), &one));
    // Found again, as the unlocked keyring now shows it, with its secret.
    OV_TRY(items, find(service.get(), target, flags(SECRET_SEARCH_LOAD_SECRETS)));
    if (!items) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  }
  auto* found = SECRET_ITEM(items.get()->data);
  // A keyring the user declined to unlock: the entry exists, so it is not missing.
  if (secret_item_get_locked(found)) return failure("the keyring holding this entry is locked");
  ValuePtr value(secret_item_get_secret(found));
  if (!value) return failure("the Secret Service gave no secret for this entry");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return SecretBytes(bytes, length);
}

StoreResult<void> SecretServiceStore::remove(std::string_view target) {
  OV_TRY(auto service, connect());
  OV_TRY(auto items, find(service.get(), target, flags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK)));
  if (!items) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    if (secret_item_get_locked(SECRET_ITEM(it->data))) {
      return failure("the keyring holding this entry is locked");
    }
  }
  GError* raw = nullptr;
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    if (!secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &raw)) return failure(raw);
  }
  return {};
}

namespace {
SecretServiceStore g_secret_service;
std::atomic<CredentialStore*> g_override{nullptr};
}  // namespace

CredentialStore& credential_store() {
  CredentialStore* replaced = g_override.load();
  return replaced != nullptr ? *replaced : g_secret_service;
}

CredentialStore* set_credential_store_for_testing(CredentialStore* store) {
  return g_override.exchange(store);
}

}  // namespace ov::platform

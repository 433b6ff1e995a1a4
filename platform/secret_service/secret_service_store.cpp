#include "platform/secret_service/secret_service_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

using Clock = std::chrono::steady_clock;

// When the last unlock prompt was answered by the user (Clock ticks; 0:
// never). A thread's bound (ScopedStoreWait) counts from then at the latest.
std::atomic<Clock::rep> g_last_unlock_answered{0};

// The end of the calling thread's wait for the store, if it set a bound.
std::optional<Clock::time_point> wait_deadline() {
  const std::optional<StoreWait>& wait = ScopedStoreWait::current();
  if (!wait) return std::nullopt;
  const Clock::time_point answered{Clock::duration(g_last_unlock_answered.load())};
  return std::max(wait->since, answered) + wait->bound;
}

std::string not_answered_text() {
  const std::optional<StoreWait>& wait = ScopedStoreWait::current();
  const auto seconds = wait ? std::chrono::ceil<std::chrono::seconds>(wait->bound).count() : 0;
  return "the Secret Service did not answer within " + std::to_string(seconds) + " s";
}

// One round trip of libsecret's asynchronous API, run to its end on a main
// context of the calling thread's own (as libsecret's synchronous calls run
// theirs). With a deadline, the call is cancelled when it passes, and the
// round reports that it ran out of time; a round whose deadline has already
// passed is not started at all.
class Round {
 public:
  explicit Round(std::optional<Clock::time_point> deadline) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    if (!deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) {
      expired_ = true;
      return;
    }
    cancellable_ = g_cancellable_new();
    timer_ = g_timeout_source_new(static_cast<guint>(std::min<long long>(left.count(), G_MAXUINT)));
    g_source_set_callback(timer_, &Round::on_deadline, this, nullptr);
    g_source_attach(timer_, context_);
  }
  ~Round() {
    if (timer_ != nullptr) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
    }
    if (result_ != nullptr) g_object_unref(result_);
    if (cancellable_ != nullptr) g_object_unref(cancellable_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // The deadline had passed before the round: start nothing.
  bool expired() const { return expired_; }
  // The deadline cut the round short (its call then fails as cancelled).
  bool timed_out() const { return timed_out_; }
  GCancellable* cancellable() const { return cancellable_; }
  static void done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<Round*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  // Runs the context until the call started with `done` and this round has
  // ended; its result, for the call's finish function.
  GAsyncResult* wait() {
    while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
    return result_;
  }

 private:
  static gboolean on_deadline(gpointer self) {
    auto* round = static_cast<Round*>(self);
    round->timed_out_ = true;
    g_cancellable_cancel(round->cancellable_);
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_ = nullptr;
  GSource* timer_ = nullptr;
  GAsyncResult* result_ = nullptr;
  bool expired_ = false;
  bool timed_out_ = false;
};

Err<StoreError> not_answered() {
  return Err{StoreError{StoreErrorKind::unreachable, not_answered_text()}};
}

// Whether `error` says the service that held our session is gone (it left
// the bus, or another one took its name and knows nothing of the session).
bool means_service_gone(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
        return true;
      default:
        break;
    }
  }
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool no_session = g_strcmp0(remote, "org.freedesktop.Secret.Error.NoSession") == 0;
  g_free(remote);
  return no_session;
}

// Set on the calling thread when a round met a service that is gone; the
// operation then drops the service it used (`Connection`).
thread_local bool t_service_gone = false;

// Takes ownership of `raw`. Errors met while connecting are always
// `unreachable`: without a connection there is no store to fail.
StoreError to_store_error(GError* raw, bool connecting, const Round& round) {
  if (round.timed_out()) {
    if (raw != nullptr) g_error_free(raw);
    return {StoreErrorKind::unreachable, not_answered_text()};
  }
  if (raw == nullptr)
    return {StoreErrorKind::failure, "the Secret Service failed without a reason"};
  ErrorPtr error(raw);
  if (means_service_gone(error.get())) t_service_gone = true;
  g_dbus_error_strip_remote_error(error.get());
  bool unreachable = connecting || means_unreachable(error.get());
  return {unreachable ? StoreErrorKind::unreachable : StoreErrorKind::failure,
          error->message != nullptr ? error->message : ""};
}

Err<StoreError> failure(GError* raw, const Round& round) {
  return Err{to_store_error(raw, false, round)};
}
Err<StoreError> failure(const char* text) { return Err{StoreError{StoreErrorKind::failure, text}}; }

// The service proxy with its open session, shared by every operation while
// the bus name stays with the connection that opened it. When another
// connection owns the name (the service was restarted, or started again by
// the bus), or a round finds the service gone, the next operation opens a new
// proxy with a new session: the old session means nothing to a new service,
// so without this a service that went away and came back would refuse the
// client for the rest of its life.
std::mutex g_service_mutex;
SecretService* g_service = nullptr;  // one reference; guarded by g_service_mutex
std::string g_service_owner;         // the unique bus name that opened it; guarded too

ObjectPtr<SecretService> shared_service() {
  return ObjectPtr<SecretService>(SECRET_SERVICE(g_object_ref(g_service)));
}

void drop_service(SecretService* service) {
  std::lock_guard lock(g_service_mutex);
  if (g_service != service || g_service == nullptr) return;
  g_object_unref(g_service);
  g_service = nullptr;
  g_service_owner.clear();
}

// The unique name owning the service's bus name now (asked of the bus, not of
// the service); empty when nobody owns it or the bus did not say.
StoreResult<std::string> current_owner(SecretService* service) {
  Round round(wait_deadline());
  if (round.expired()) return not_answered();
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", g_dbus_proxy_get_name(G_DBUS_PROXY(service))), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, -1, round.cancellable(), &Round::done, &round);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, round.wait(), &raw);
  if (round.timed_out()) {
    if (reply != nullptr) g_variant_unref(reply);
    return failure(raw, round);
  }
  if (reply == nullptr) {
    g_error_free(raw);  // nobody owns the name: no owner
    return std::string();
  }
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner != nullptr ? owner : "";
  g_variant_unref(reply);
  return text;
}

StoreResult<ObjectPtr<SecretService>> open_service() {
  ObjectPtr<SecretService> cached;
  std::string owner;
  {
    std::lock_guard lock(g_service_mutex);
    if (g_service != nullptr) {
      cached = shared_service();
      owner = g_service_owner;
    }
  }
  if (cached) {
    OV_TRY(std::string now_owner, current_owner(cached.get()));
    if (!now_owner.empty() && now_owner == owner) return cached;
    drop_service(cached.get());
  }
  Round round(wait_deadline());
  if (round.expired()) return not_answered();
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                      round.cancellable(), &Round::done, &round);
  GError* raw = nullptr;
  ObjectPtr<SecretService> opened(secret_service_open_finish(round.wait(), &raw));
  if (!opened || round.timed_out()) return Err{to_store_error(raw, true, round)};
  gchar* opened_by = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(opened.get()));
  std::lock_guard lock(g_service_mutex);
  // Another thread may have opened one meanwhile: then that one is shared.
  if (g_service == nullptr) {
    g_service = SECRET_SERVICE(g_object_ref(opened.get()));
    g_service_owner = opened_by != nullptr ? opened_by : "";
  }
  g_free(opened_by);
  return shared_service();
}

// One operation's service. When a round of the operation found the service
// gone, the shared one is dropped as the operation ends (if it is still the
// one the operation used).
class Connection {
 public:
  Connection() { t_service_gone = false; }
  ~Connection() {
    if (std::exchange(t_service_gone, false) && service_) drop_service(service_.get());
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  StoreResult<SecretService*> open() {
    OV_TRY(service_, open_service());
    return service_.get();
  }

 private:
  ObjectPtr<SecretService> service_;
};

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
  Round round(wait_deadline());
  if (round.expired()) return not_answered();
  secret_service_search(service, item_schema(), attributes.get(), how, round.cancellable(),
                        &Round::done, &round);
  GError* raw = nullptr;
  GList* items = secret_service_search_finish(service, round.wait(), &raw);
  if (raw != nullptr || round.timed_out()) {
    g_list_free_full(items, g_object_unref);
    return failure(raw, round);
  }
  return ItemList(items);
}

StoreResult<void> delete_item(SecretItem* item) {
  Round round(wait_deadline());
  if (round.expired()) return not_answered();
  secret_item_delete(item, round.cancellable(), &Round::done, &round);
  GError* raw = nullptr;
  if (!secret_item_delete_finish(item, round.wait(), &raw) || round.timed_out()) {
    return failure(raw, round);
  }
  return {};
}

const char* path_of(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// Unlocks that wait for the user's answer to the service's prompt.
std::atomic<int> g_unlocks_waiting{0};

// Unlocks `objects` (collections or items); the service may ask the user
// first, and that wait has no bound. The number unlocked, or the failure.
StoreResult<gint> unlock(SecretService* service, GList* objects) {
  g_unlocks_waiting.fetch_add(1);
  Round round(std::nullopt);
  secret_service_unlock(service, objects, nullptr, &Round::done, &round);
  GError* raw = nullptr;
  gint unlocked = secret_service_unlock_finish(service, round.wait(), nullptr, &raw);
  g_last_unlock_answered.store(Clock::now().time_since_epoch().count());
  g_unlocks_waiting.fetch_sub(1);
  if (raw != nullptr) return failure(raw, round);
  return unlocked;
}

}  // namespace

bool SecretServiceStore::waiting_for_user() const { return g_unlocks_waiting.load() > 0; }

StoreResult<void> SecretServiceStore::write(const CredentialItem& item,
                                            std::span<const std::uint8_t> blob) {
  Connection connection;
  OV_TRY(SecretService * service, connection.open());

  ObjectPtr<SecretCollection> collection;
  {
    Round round(wait_deadline());
    if (round.expired()) return not_answered();
    secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                round.cancellable(), &Round::done, &round);
    GError* raw = nullptr;
    collection.reset(secret_collection_for_alias_finish(round.wait(), &raw));
    if (raw != nullptr || round.timed_out()) return failure(raw, round);
  }
  if (!collection) return failure("the Secret Service has no default keyring");
  if (secret_collection_get_locked(collection.get())) {
    GList one{collection.get(), nullptr, nullptr};
    OV_TRY(gint unlocked, unlock(service, &one));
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
  ObjectPtr<SecretItem> created;
  {
    Round round(wait_deadline());
    if (round.expired()) return not_answered();
    secret_item_create(collection.get(), item_schema(), attributes.get(), label.c_str(),
                       value.get(), SECRET_ITEM_CREATE_REPLACE, round.cancellable(), &Round::done,
                       &round);
    GError* raw = nullptr;
    created.reset(secret_item_create_finish(round.wait(), &raw));
    if (!created || round.timed_out()) return failure(raw, round);
  }

  // One item per target: drop any other item that still carries this target.
  OV_TRY(auto items, find(service, item.target, flags(SECRET_SEARCH_ALL)));
  const char* kept = path_of(created.get());
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    if (g_strcmp0(path_of(it->data), kept) == 0) continue;
    OV_TRY_STATUS(delete_item(SECRET_ITEM(it->data)));
  }
  return {};
}

StoreResult<SecretBytes> SecretServiceStore::read(std::string_view target) {
  Connection connection;
  OV_TRY(SecretService * service, connection.open());
  OV_TRY(auto items, find(service, target, flags(SECRET_SEARCH_LOAD_SECRETS)));
  if (!items) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  if (secret_item_get_locked(SECRET_ITEM(items.get()->data))) {
    GList one{items.get()->data, nullptr, nullptr};
    OV_TRY_STATUS(unlock(service, &one));
    // Found again, as the unlocked keyring now shows it, with its secret.
    OV_TRY(items, find(service, target, flags(SECRET_SEARCH_LOAD_SECRETS)));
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
  Connection connection;
  OV_TRY(SecretService * service, connection.open());
  OV_TRY(auto items, find(service, target, flags(SECRET_SEARCH_ALL)));
  if (!items) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  GList* locked = nullptr;  // borrowed items
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    if (secret_item_get_locked(SECRET_ITEM(it->data))) locked = g_list_prepend(locked, it->data);
  }
  if (locked != nullptr) {
    auto unlocked = unlock(service, locked);
    g_list_free(locked);
    OV_TRY_STATUS(unlocked);
    // Found again, as the unlocked keyrings now show them.
    OV_TRY(items, find(service, target, flags(SECRET_SEARCH_ALL)));
    if (!items) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  }
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    if (secret_item_get_locked(SECRET_ITEM(it->data))) {
      return failure("the keyring holding this entry is locked");
    }
  }
  for (GList* it = items.get(); it != nullptr; it = it->next) {
    OV_TRY_STATUS(delete_item(SECRET_ITEM(it->data)));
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

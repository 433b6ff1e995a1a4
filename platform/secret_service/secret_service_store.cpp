#include "platform/secret_service/secret_service_store.h"

// The store names items by their object paths (libsecret's path functions,
// stable for years but kept among its "unstable" ones).
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/common/panic.h"
#include "base/common/task_runtime.h"

namespace ov::platform {
namespace {

constexpr const char* kContentType = "application/octet-stream";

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

struct PathsFree {
  void operator()(gchar** paths) const { g_strfreev(paths); }
};
using PathList = std::unique_ptr<gchar*[], PathsFree>;  // NULL-terminated object paths

struct CharsFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, CharsFree>;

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

// When the user last answered a prompt of the store (Clock ticks; 0:
// never). A thread's bound (ScopedStoreWait) counts from then at the latest.
std::atomic<Clock::rep> g_last_prompt_answered{0};

// Since when the store has been silent (Clock ticks; 0: it answers): set
// when a call is cut short at its bound, to the start of that call's bound;
// cleared by the service's next answer.
std::atomic<Clock::rep> g_silent_since{0};

Clock::time_point from_ticks(Clock::rep ticks) { return Clock::time_point{Clock::duration(ticks)}; }

// Where the bound of the calling thread's store call starts, while one runs
// (StoreCall).
thread_local std::optional<Clock::time_point> t_call_start;

// One call of the store (write, read, remove): its round trips share one
// bound, counted from now, or, while the store is silent, from when the
// work was asked for (no earlier than the silence began).
class StoreCall {
 public:
  StoreCall() {
    const std::optional<StoreWait>& wait = ScopedStoreWait::current();
    if (!wait) return;
    const Clock::rep silent = g_silent_since.load();
    t_call_start = silent == 0 ? Clock::now() : std::max(wait->since, from_ticks(silent));
  }
  ~StoreCall() { t_call_start.reset(); }
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;
};

// The end of the calling thread's wait for the store, if it set a bound.
std::optional<Clock::time_point> wait_deadline() {
  const std::optional<StoreWait>& wait = ScopedStoreWait::current();
  if (!wait || !t_call_start) return std::nullopt;
  return std::max(*t_call_start, from_ticks(g_last_prompt_answered.load())) + wait->bound;
}

// A round trip of the calling thread's call was cut short at its bound.
void note_silent() {
  if (!t_call_start) return;
  Clock::rep none = 0;
  g_silent_since.compare_exchange_strong(none, t_call_start->time_since_epoch().count());
}

std::string not_answered_text() {
  const std::optional<StoreWait>& wait = ScopedStoreWait::current();
  const auto seconds = wait ? std::chrono::ceil<std::chrono::seconds>(wait->bound).count() : 0;
  return "the Secret Service did not answer within " + std::to_string(seconds) + " s";
}

// The thread every libsecret call is made on and ends on, with a main context
// of its own that it runs for the life of the process. Every libsecret object
// the store makes (the service proxy, items, collections) takes that context
// as its own, so the signals and property changes the service sends them are
// handled, and freed, as they come: a context nobody runs (the private one a
// synchronous call runs only while it waits) would keep every one of them, a
// little more memory with each write for as long as the process lives.
GMainContext* store_context() {
  static GMainContext* const context = [] {
    GMainContext* made = g_main_context_new();
    std::thread([made] {
      set_current_thread_name("ov-secret-service");
      install_signal_stack();
      g_main_context_push_thread_default(made);
      GMainLoop* loop = g_main_loop_new(made, FALSE);
      g_main_loop_run(loop);  // never returns
    }).detach();
    return made;
  }();
  return context;
}

// One round trip of libsecret's asynchronous API: started on the store's
// thread, waited for on the calling thread, whose call therefore returns only
// with its answer, as a synchronous call does. With a deadline, a round still
// waiting when it passes is cancelled and left to end on its own; a round
// whose deadline has already passed is not started at all.
class Round {
 public:
  using Start = UniqueFunction<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

  // Who answers: the service (whose answer ends a silence) or the bus.
  enum class From { service, bus };

  explicit Round(std::optional<Clock::time_point> deadline, From from = From::service)
      : deadline_(deadline), from_(from) {}
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // Runs `start(cancellable, callback, data)` on the store's thread (what it
  // refers to must outlive only that call: libsecret copies or holds what it
  // keeps) and waits for the call's end. Its result for the call's finish
  // function, or nullptr when the deadline came first (the caller then
  // answers `not_answered`).
  GAsyncResult* run(Start start) {
    if (deadline_ && *deadline_ <= Clock::now()) return nullptr;
    auto trip = std::make_shared<Trip>();
    trip->start = std::move(start);
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, &Trip::begin, new std::shared_ptr<Trip>(trip), nullptr);
    g_source_attach(idle, store_context());
    g_source_unref(idle);

    std::unique_lock lock(trip->mutex);
    trip->changed.wait(lock, [&] { return trip->started; });  // the thread never blocks
    const auto ended = [&] { return trip->result != nullptr; };
    if (!deadline_) {
      trip->changed.wait(lock, ended);
    } else if (!trip->changed.wait_until(lock, *deadline_, ended)) {
      g_cancellable_cancel(trip->cancellable);
      note_silent();
      return nullptr;
    }
    if (from_ == From::service) g_silent_since.store(0);
    result_.reset(G_ASYNC_RESULT(g_object_ref(trip->result)));
    return result_.get();
  }

 private:
  struct Trip {
    ~Trip() {
      if (result != nullptr) g_object_unref(result);
      g_object_unref(cancellable);
    }
    // On the store's thread: starts the call, with `done` holding the trip.
    static gboolean begin(gpointer data) {
      auto* held = static_cast<std::shared_ptr<Trip>*>(data);
      Trip& trip = **held;
      trip.start(trip.cancellable, &Trip::done, held);
      trip.start = nullptr;
      {
        std::lock_guard lock(trip.mutex);
        trip.started = true;
      }
      trip.changed.notify_all();
      return G_SOURCE_REMOVE;
    }
    static void done(GObject*, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::shared_ptr<Trip>> held(static_cast<std::shared_ptr<Trip>*>(data));
      Trip& trip = **held;
      {
        std::lock_guard lock(trip.mutex);
        trip.result = G_ASYNC_RESULT(g_object_ref(result));
      }
      trip.changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    Start start;
    GCancellable* cancellable = g_cancellable_new();
    bool started = false;            // guarded by mutex
    GAsyncResult* result = nullptr;  // guarded by mutex
  };

  std::optional<Clock::time_point> deadline_;
  From from_;
  ObjectPtr<GAsyncResult> result_;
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
StoreError to_store_error(GError* raw, bool connecting) {
  if (raw == nullptr)
    return {StoreErrorKind::failure, "the Secret Service failed without a reason"};
  ErrorPtr error(raw);
  if (means_service_gone(error.get())) t_service_gone = true;
  g_dbus_error_strip_remote_error(error.get());
  bool unreachable = connecting || means_unreachable(error.get());
  return {unreachable ? StoreErrorKind::unreachable : StoreErrorKind::failure,
          error->message != nullptr ? error->message : ""};
}

Err<StoreError> failure(GError* raw) { return Err{to_store_error(raw, false)}; }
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
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  Round round(wait_deadline(), Round::From::bus);
  GAsyncResult* result =
      round.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", g_dbus_proxy_get_name(G_DBUS_PROXY(service))),
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel, done, data);
      });
  if (result == nullptr) return not_answered();
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &raw);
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
  GAsyncResult* result =
      round.run([](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancel, done,
                            data);
      });
  if (result == nullptr) return not_answered();
  GError* raw = nullptr;
  ObjectPtr<SecretService> opened(secret_service_open_finish(result, &raw));
  if (!opened) return Err{to_store_error(raw, true)};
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

// The store's items of `target`, as object paths: those that can be read now
// and those in locked keyrings. No object stands for an item or a keyring on
// this side: libsecret's item and collection objects follow the service's
// signals, and keep memory with each one they handle.
struct Found {
  PathList unlocked;
  PathList locked;
  bool empty() const { return !unlocked && !locked; }
};

bool holds_paths(const PathList& paths) { return paths && paths.get()[0] != nullptr; }

// The attributes that find the items of `target`: the target and the
// schema's name, as libsecret's own searches match them.
GVariant* search_attributes(std::string_view target) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  const std::string text(target);
  g_variant_builder_add(&attributes, "{ss}", "target", text.c_str());
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", kSecretServiceSchemaName.data());
  return g_variant_builder_end(&attributes);
}

// The service's SearchItems, called with the attributes libsecret's own
// searches match (the target and the schema's name).
StoreResult<Found> find(SecretService* service, std::string_view target) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  Round round(wait_deadline());
  GAsyncResult* result =
      round.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(
            bus, g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
            "org.freedesktop.Secret.Service", "SearchItems",
            g_variant_new("(@a{ss})", search_attributes(target)), G_VARIANT_TYPE("(aoao)"),
            G_DBUS_CALL_FLAGS_NONE, -1, cancel, done, data);
      });
  if (result == nullptr) return not_answered();
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &raw);
  if (reply == nullptr) return failure(raw);
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  g_variant_get(reply, "(^ao^ao)", &unlocked, &locked);
  g_variant_unref(reply);
  Found found{PathList(unlocked), PathList(locked)};
  if (!holds_paths(found.unlocked)) found.unlocked.reset();
  if (!holds_paths(found.locked)) found.locked.reset();
  return found;
}

StoreResult<void> delete_item(SecretService* service, const gchar* path) {
  Round round(wait_deadline());
  GAsyncResult* result =
      round.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        secret_service_delete_item_dbus_path(service, path, cancel, done, data);
      });
  if (result == nullptr) return not_answered();
  GError* raw = nullptr;
  if (!secret_service_delete_item_dbus_path_finish(service, result, &raw)) return failure(raw);
  return {};
}

// Calls that wait for the user's answer to a prompt of the service.
std::atomic<int> g_prompts_waiting{0};

// While a call may wait for the user's answer to a prompt of the service.
// That wait has no bound: the calling thread's bound counts from its end.
class Prompting {
 public:
  Prompting() { g_prompts_waiting.fetch_add(1); }
  ~Prompting() {
    g_last_prompt_answered.store(Clock::now().time_since_epoch().count());
    g_prompts_waiting.fetch_sub(1);
  }
  Prompting(const Prompting&) = delete;
  Prompting& operator=(const Prompting&) = delete;
};

// A failure the user chose: the service's prompt was dismissed.
Err<StoreError> dismissed(DismissedPrompt prompt, const char* text) {
  return Err{StoreError{StoreErrorKind::failure, text, prompt}};
}

// Unlocks the objects at `paths` (collections or items); the service may ask
// the user first. The number unlocked (none when the prompt was dismissed),
// or the failure.
StoreResult<gint> unlock(SecretService* service, const gchar** paths) {
  Prompting prompting;
  Round round(std::nullopt);
  GAsyncResult* result = round.run([&](GCancellable*, GAsyncReadyCallback done, gpointer data) {
    secret_service_unlock_dbus_paths(service, paths, nullptr, done, data);
  });
  GError* raw = nullptr;
  gchar** unlocked = nullptr;
  gint count = secret_service_unlock_dbus_paths_finish(service, result, &unlocked, &raw);
  g_strfreev(unlocked);
  if (raw != nullptr) return failure(raw);
  return count;
}

// Items that stay in a locked keyring after `find_unlocking`: the user was
// asked to unlock it and dismissed the prompt.
Err<StoreError> locked_entry() {
  return dismissed(DismissedPrompt::unlock,
                   "the keyring holding this entry is locked (its unlock prompt was dismissed)");
}

// Finds the items of `target` and, when some are only in locked keyrings,
// unlocks those keyrings (the user may be asked) and finds them again.
StoreResult<Found> find_unlocking(SecretService* service, std::string_view target) {
  OV_TRY(Found found, find(service, target));
  if (!found.locked) return found;
  OV_TRY_STATUS(unlock(service, const_cast<const gchar**>(found.locked.get())));
  return find(service, target);
}

struct Keyring {
  GCharPtr path;
  bool locked = false;
};

// Set once the user dismissed the prompt to make the default keyring: the
// user is not asked again while the process runs.
std::atomic<bool> g_default_keyring_declined{false};

constexpr const char* kNoDefaultKeyring =
    "the Secret Service has no default keyring (its prompt to make one was dismissed)";

// Makes the default keyring (the collection with the alias "default") through
// the service, which asks the user for its password first, as the desktop's
// own tools do when they store into a service that has none. Its path.
StoreResult<GCharPtr> create_default_keyring(SecretService* service) {
  if (g_default_keyring_declined.load())
    return dismissed(DismissedPrompt::new_keyring, kNoDefaultKeyring);
  TablePtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                            reinterpret_cast<GDestroyNotify>(g_variant_unref)));
  g_hash_table_insert(properties.get(),
                      const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                      g_variant_ref_sink(g_variant_new_string("Default keyring")));
  Prompting prompting;
  Round round(std::nullopt);
  GAsyncResult* result = round.run([&](GCancellable*, GAsyncReadyCallback done, gpointer data) {
    secret_service_create_collection_dbus_path(service, properties.get(), SECRET_COLLECTION_DEFAULT,
                                               SECRET_COLLECTION_CREATE_NONE, nullptr, done, data);
  });
  GError* raw = nullptr;
  GCharPtr path(secret_service_create_collection_dbus_path_finish(service, result, &raw));
  if (raw != nullptr) return failure(raw);
  // A dismissed prompt completes with no collection: "/" (gnome-keyring), or none.
  if (!path || g_strcmp0(path.get(), "/") == 0) {
    g_default_keyring_declined.store(true);
    return dismissed(DismissedPrompt::new_keyring, kNoDefaultKeyring);
  }
  return path;
}

// The default keyring's object path, and whether it is locked. A service
// without one is asked to make it (the user's prompt).
StoreResult<Keyring> default_keyring(SecretService* service) {
  Keyring keyring;
  {
    Round round(wait_deadline());
    GAsyncResult* result =
        round.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
          secret_service_read_alias_dbus_path(service, "default", cancel, done, data);
        });
    if (result == nullptr) return not_answered();
    GError* raw = nullptr;
    keyring.path.reset(secret_service_read_alias_dbus_path_finish(service, result, &raw));
    if (raw != nullptr) return failure(raw);
  }
  if (!keyring.path) {
    OV_TRY(keyring.path, create_default_keyring(service));
    return keyring;  // made unlocked
  }
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  Round round(wait_deadline());
  GAsyncResult* result = round.run([&](GCancellable* cancel, GAsyncReadyCallback done,
                                       gpointer data) {
    g_dbus_connection_call(bus, g_dbus_proxy_get_name(proxy), keyring.path.get(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel, done, data);
  });
  if (result == nullptr) return not_answered();
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &raw);
  if (reply == nullptr) return failure(raw);
  GVariant* locked = nullptr;
  g_variant_get(reply, "(v)", &locked);
  keyring.locked =
      g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return keyring;
}

// The D-Bus properties of a new item: its label and its attributes, the
// schema's name among them (as libsecret's own writes store it).
TablePtr item_properties(const CredentialItem& item) {
  TablePtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                            reinterpret_cast<GDestroyNotify>(g_variant_unref)));
  std::string label(item.label);
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  const std::pair<const char*, std::string_view> pairs[] = {
      {"service", item.service},
      {"account", item.account},
      {"target", item.target},
      {"xdg:schema", kSecretServiceSchemaName}};
  for (const auto& [name, value] : pairs) {
    std::string text(value);
    g_variant_builder_add(&attributes, "{ss}", name, text.c_str());
  }
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));
  return properties;
}

// The secret of the item at `path`, through the service's GetSecret with our
// session, decrypted by libsecret (its own secret reads keep every answer they
// read: about a kilobyte a read, for as long as the process lives).
StoreResult<ValuePtr> item_secret(SecretService* service, const gchar* path) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  const gchar* session = secret_service_get_session_dbus_path(service);
  if (session == nullptr) return failure("the Secret Service opened no session");
  Round round(wait_deadline());
  GAsyncResult* result = round.run([&](GCancellable* cancel, GAsyncReadyCallback done,
                                       gpointer data) {
    g_dbus_connection_call(bus, g_dbus_proxy_get_name(proxy), path, "org.freedesktop.Secret.Item",
                           "GetSecret", g_variant_new("(o)", session), G_VARIANT_TYPE("((oayays))"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel, done, data);
  });
  if (result == nullptr) return not_answered();
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &raw);
  if (reply == nullptr) return failure(raw);
  GVariant* secret = g_variant_get_child_value(reply, 0);
  ValuePtr value(secret_service_decode_dbus_secret(service, secret));
  g_variant_unref(secret);
  g_variant_unref(reply);
  return value;
}

}  // namespace

bool SecretServiceStore::waiting_for_user() const { return g_prompts_waiting.load() > 0; }

StoreResult<void> SecretServiceStore::write(const CredentialItem& item,
                                            std::span<const std::uint8_t> blob) {
  StoreCall call;
  Connection connection;
  OV_TRY(SecretService * service, connection.open());

  OV_TRY(Keyring keyring, default_keyring(service));
  if (keyring.locked) {
    const gchar* paths[] = {keyring.path.get(), nullptr};
    OV_TRY(gint unlocked, unlock(service, paths));
    if (unlocked == 0)
      return dismissed(DismissedPrompt::unlock,
                       "the default keyring is locked (its unlock prompt was dismissed)");
  }

  // libsecret copies the bytes into its own non-pageable memory, which it
  // zeroes when the value is released.
  static const gchar kEmpty[] = "";
  ValuePtr value(
      secret_value_new(blob.empty() ? kEmpty : reinterpret_cast<const gchar*>(blob.data()),
                       static_cast<gssize>(blob.size()), kContentType));
  TablePtr properties = item_properties(item);
  GCharPtr created;
  {
    Round round(wait_deadline());
    GAsyncResult* result =
        round.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
          secret_service_create_item_dbus_path(service, keyring.path.get(), properties.get(),
                                               value.get(), SECRET_ITEM_CREATE_REPLACE, cancel,
                                               done, data);
        });
    if (result == nullptr) return not_answered();
    GError* raw = nullptr;
    created.reset(secret_service_create_item_dbus_path_finish(service, result, &raw));
    if (!created) return failure(raw);
  }

  // One item per target: drop any other item that still carries this target.
  OV_TRY(Found found, find(service, item.target));
  for (const PathList* paths : {&found.unlocked, &found.locked}) {
    if (!*paths) continue;
    for (gchar** path = paths->get(); *path != nullptr; ++path) {
      if (g_strcmp0(*path, created.get()) == 0) continue;
      OV_TRY_STATUS(delete_item(service, *path));
    }
  }
  return {};
}

StoreResult<SecretBytes> SecretServiceStore::read(std::string_view target) {
  StoreCall call;
  Connection connection;
  OV_TRY(SecretService * service, connection.open());
  OV_TRY(Found found, find_unlocking(service, target));
  if (found.empty()) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  // A keyring the user declined to unlock: the entry exists, so it is not missing.
  if (!found.unlocked) return locked_entry();
  OV_TRY(ValuePtr value, item_secret(service, found.unlocked.get()[0]));
  if (!value) return failure("the Secret Service gave no secret for this entry");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return SecretBytes(bytes, length);
}

StoreResult<void> SecretServiceStore::remove(std::string_view target) {
  StoreCall call;
  Connection connection;
  OV_TRY(SecretService * service, connection.open());
  OV_TRY(Found found, find_unlocking(service, target));
  if (found.empty()) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  if (found.locked) return locked_entry();
  for (gchar** path = found.unlocked.get(); *path != nullptr; ++path) {
    OV_TRY_STATUS(delete_item(service, *path));
  }
  return {};
}

namespace {
SecretServiceStore g_secret_service;
std::atomic<CredentialStore*> g_store_override{nullptr};
}  // namespace

CredentialStore& credential_store() {
  CredentialStore* replaced = g_store_override.load();
  return replaced != nullptr ? *replaced : g_secret_service;
}

CredentialStore* set_credential_store_for_testing(CredentialStore* store) {
  return g_store_override.exchange(store);
}

}  // namespace ov::platform

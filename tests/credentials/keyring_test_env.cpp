#include "tests/credentials/keyring_test_env.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/bound.h"

namespace ov::testing {
namespace {

// The client's item schema, spelt out again here: these helpers stand for
// another program that writes items of that form.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "app.orvella.desktop.Credential";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

[[noreturn]] void die(const char* what, GError* error) {
  std::string text = std::string(what) + ": " + (error != nullptr ? error->message : "no reason");
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error(text);
}

SecretService* service() {
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (s == nullptr) die("secret_service_get_sync", error);
  return s;
}

GHashTable* attributes(std::initializer_list<std::pair<const char*, std::string_view>> pairs) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  for (const auto& [name, value] : pairs) {
    g_hash_table_replace(table, const_cast<char*>(name), g_strndup(value.data(), value.size()));
  }
  return table;
}

std::optional<std::string> probe() {
  const char* inner = std::getenv("OV_TEST_ENV_INNER");
  if (inner == nullptr || std::string_view(inner) != "1") {
    return "not running under scripts/test-env.sh (these tests write the client's own entries "
           "and run only against the private keyring that script starts)";
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string why = std::string("no session bus: ") + error->message;
    g_error_free(error);
    return why;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(ov::test::bound(std::chrono::seconds(5)).count()),
      nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string why = std::string("cannot ask the session bus: ") + error->message;
    g_error_free(error);
    return why;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return "nothing owns org.freedesktop.secrets on the session bus";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> secret_service_unavailable() {
  static const std::optional<std::string> why = probe();
  return why;
}

bool keyring_required() {
  const char* v = std::getenv("OV_REQUIRE_KEYRING");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

void raw_store(std::string_view service_name, std::string_view account, std::string_view target,
               const std::vector<std::uint8_t>& secret, std::string_view label) {
  SecretService* s = service();
  GHashTable* attrs =
      attributes({{"service", service_name}, {"account", account}, {"target", target}});
  SecretValue* value =
      secret_value_new(secret.empty() ? "" : reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), "application/octet-stream");
  std::string label_text(label);
  GError* error = nullptr;
  gboolean ok = secret_service_store_sync(s, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                          label_text.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(s);
  if (!ok) die("secret_service_store_sync", error);
}

std::vector<RawItem> raw_items(std::string_view target) {
  SecretService* s = service();
  GHashTable* attrs = attributes({{"target", target}});
  GError* error = nullptr;
  GList* found = secret_service_search_sync(
      s, schema(), attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attrs);
  g_object_unref(s);
  if (error != nullptr) die("secret_service_search_sync", error);
  std::vector<RawItem> items;
  for (GList* it = found; it != nullptr; it = it->next) {
    auto* item = SECRET_ITEM(it->data);
    RawItem raw;
    GHashTable* table = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer val = nullptr;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &key, &val)) {
      std::string k = static_cast<const char*>(key);
      if (k == "xdg:schema") {
        raw.schema = static_cast<const char*>(val);
      } else {
        raw.attributes[k] = static_cast<const char*>(val);
      }
    }
    g_hash_table_unref(table);
    gchar* label = secret_item_get_label(item);
    raw.label = label != nullptr ? label : "";
    g_free(label);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      raw.secret.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                        reinterpret_cast<const std::uint8_t*>(bytes) + length);
      raw.content_type = secret_value_get_content_type(value);
      secret_value_unref(value);
    }
    items.push_back(std::move(raw));
  }
  g_list_free_full(found, g_object_unref);
  return items;
}

void raw_clear(std::string_view target) {
  SecretService* s = service();
  GHashTable* attrs = attributes({{"target", target}});
  GError* error = nullptr;
  secret_service_clear_sync(s, schema(), attrs, nullptr, &error);
  g_hash_table_unref(attrs);
  g_object_unref(s);
  if (error != nullptr) die("secret_service_clear_sync", error);
}

}  // namespace ov::testing

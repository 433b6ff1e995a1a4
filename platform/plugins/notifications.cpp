#include "platform/plugins/notifications.h"

#include <gio/gio.h>

namespace ov::plugins {

namespace {

// D-Bus strings must be UTF-8; invalid bytes become U+FFFD.
std::string valid_utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

Result<unsigned> send_desktop_notification(const DesktopNotification& notification) {
  const std::string app_name = valid_utf8(notification.app_name);
  const std::string icon = valid_utf8(notification.icon);
  const std::string title = valid_utf8(notification.title);
  const std::string body = valid_utf8(notification.body);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    return fail(text);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, icon.c_str(), title.c_str(),
                    body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string text =
        error != nullptr ? error->message : "the notification service did not answer";
    g_clear_error(&error);
    return fail(text);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return static_cast<unsigned>(id);
}

}  // namespace ov::plugins

// A Secret Service that never answers, for the bus of a test to activate:
//   ov_test_silent_secrets take-name <log>   takes org.freedesktop.secrets and
//                                            swallows every call made to it;
//   ov_test_silent_secrets never-take <log>  connects and never takes the name,
//                                            so the bus waits for it to come up.
// It writes "started" and then each swallowed call ("call <interface>.<member>")
// as a line of <log>, and ends when its bus goes away.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

FILE* g_calls_log = nullptr;

void note(const std::string& line) {
  std::fprintf(g_calls_log, "%s\n", line.c_str());
  std::fflush(g_calls_log);
}

// Runs on GDBus's worker thread: a method call dropped here is never answered.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* destination = g_dbus_message_get_destination(message);
  // The bus's own messages to us (name ownership) pass.
  if (destination != nullptr && std::string_view(destination) == "org.freedesktop.DBus") {
    return message;
  }
  note(std::string("call ") + (interface != nullptr ? interface : "") + "." +
       (member != nullptr ? member : ""));
  g_object_unref(message);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ov_test_silent_secrets take-name|never-take <log>\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  g_calls_log = std::fopen(argv[2], "a");
  if (g_calls_log == nullptr) return 1;
  // An activated service finds its bus here.
  const char* address = std::getenv("DBUS_STARTER_ADDRESS");
  if (address == nullptr) address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return 1;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "ov_test_silent_secrets: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(bus, TRUE);
  note("started");
  if (mode == "take-name") {
    g_dbus_connection_add_filter(bus, swallow_calls, nullptr, nullptr);
    g_bus_own_name_on_connection(bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 nullptr, nullptr, nullptr, nullptr);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

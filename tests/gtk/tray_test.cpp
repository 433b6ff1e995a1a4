// The tray icon, window closing, the quit item and the single-instance
// hand-off, tested on a client process (ov_gtk_test_client) on a private
// session bus where this test plays the StatusNotifierWatcher.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/program_icon.h"
#include "tests/bound.h"
#include "tests/gtk/support.h"
#include "tests/gtk/x11_close.h"

namespace {

using ov::gtk_test::pump_until;

constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

// A StatusNotifierWatcher that only records who registered, and reports a
// host (a panel showing the items) while `host` holds.
struct FakeWatcher {
  std::vector<std::string> services;  // as registered
  std::vector<std::string> senders;   // unique names of the registering connections
  bool host = true;
  int host_reads = 0;  // reads of IsStatusNotifierHostRegistered

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* watcher = static_cast<FakeWatcher*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      watcher->services.emplace_back(service);
      watcher->senders.emplace_back(sender);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer self) {
    auto* watcher = static_cast<FakeWatcher*>(self);
    std::string_view p = name;
    if (p == "IsStatusNotifierHostRegistered") {
      ++watcher->host_reads;
      return g_variant_new_boolean(watcher->host);
    }
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
};

constexpr const char* kNotificationsXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)XML";

// A notification service that keeps what it was asked to show.
struct FakeNotifications {
  std::vector<std::string> shown;  // "app|summary|body"

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr,
                  nullptr, nullptr);
    static_cast<FakeNotifications*>(self)->shown.push_back(std::string(app) + "|" + summary + "|" +
                                                           body);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }
};

class TrayClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    const char* client = std::getenv(client_variable());
    if (client == nullptr || !std::filesystem::exists(client)) {
      GTEST_SKIP() << client_variable() << " names no program";
    }
    client_ = client;
    char pattern[] = "/tmp/ov-gtk-tray-test.XXXXXX";
    home_ = mkdtemp(pattern);
    for (const char* sub : {"data", "config", "cache", "run"}) {
      std::filesystem::create_directories(home_ / sub);
    }
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    bus_daemon_ = std::make_unique<ov::gtk_test::PrivateBus>(home_ / "bus");
    ASSERT_FALSE(bus_daemon_->address().empty()) << "the test's bus did not start";
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_daemon_->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(bus_, nullptr) << error->message;
  }

  virtual const char* client_variable() const { return "OV_GTK_TEST_CLIENT"; }

  void TearDown() override {
    // A child still running is killed and reaped here, its watch removed
    // first: a watch left behind would write its exit status, seconds later
    // on a loaded machine, into whatever the next test keeps at this
    // fixture's place (the next test's client then looked ended, and was
    // left running when its bus went).
    for (Watch& watch : watches_) {
      if (watch.ended) continue;
      g_source_remove(watch.source);
      kill(watch.pid, SIGKILL);
      waitpid(watch.pid, nullptr, 0);
      g_spawn_close_pid(watch.pid);
    }
    watches_.clear();
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    bus_daemon_.reset();
    if (!home_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
    }
  }

  void own_watcher() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        FakeWatcher::on_call, FakeWatcher::on_property, nullptr, {}};
    ASSERT_NE(g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0],
                                                &vtable, &watcher_, nullptr, nullptr),
              0u);
    bool owned = false;
    g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer done) { *static_cast<bool*>(done) = true; },
        nullptr, &owned, nullptr);
    ASSERT_TRUE(pump_until([&] { return owned; }, std::chrono::seconds(5)));
  }

  void own_notifications() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {FakeNotifications::on_call, nullptr, nullptr, {}};
    ASSERT_NE(g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                                info->interfaces[0], &vtable, &notifications_,
                                                nullptr, nullptr),
              0u);
    bool owned = false;
    g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer done) { *static_cast<bool*>(done) = true; },
        nullptr, &owned, nullptr);
    ASSERT_TRUE(pump_until([&] { return owned; }, std::chrono::seconds(5)));
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    auto set = [&](const std::string& key, const std::string& value) {
      for (auto& entry : env) {
        if (entry.rfind(key + "=", 0) == 0) {
          entry = key + "=" + value;
          return;
        }
      }
      env.push_back(key + "=" + value);
    };
    set("DBUS_SESSION_BUS_ADDRESS", bus_daemon_->address());
    set("XDG_DATA_HOME", (home_ / "data").string());
    set("XDG_CONFIG_HOME", (home_ / "config").string());
    set("XDG_CACHE_HOME", (home_ / "cache").string());
    set("XDG_RUNTIME_DIR", (home_ / "run").string());
    if (display_) set("DISPLAY", display_->name());
    return env;
  }

  // The client runs on an X display of the test's own, where nothing owns the
  // system tray selection unless the test starts a tray there.
  void use_private_display() {
    display_ = std::make_unique<ov::gtk_test::PrivateDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "the test's X display did not start";
    ASSERT_FALSE(ov::gtk_test::selection_owned(kSystemTray, display_->name()));
  }
  std::string display_name() const { return display_ ? display_->name() : std::string(); }

  bool viewable(const std::string& title) {
    return ov::gtk_test::viewable_by_title(title, pid_, display_name());
  }
  bool close_window(const std::string& title) {
    return ov::gtk_test::request_close_by_title(title, pid_, display_name());
  }

  // The host comes or goes, as a panel starts or ends.
  void set_watcher_host(bool host) {
    watcher_.host = host;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr, nullptr);
  }

  // The host goes away; the client asks the watcher whether another is left.
  void host_goes_away() {
    const int reads = watcher_.host_reads;
    set_watcher_host(false);
    ASSERT_TRUE(pump_until([&] { return watcher_.host_reads > reads; }));
  }

  // A call to the client's item that returns once the client has handled
  // everything the test sent it before (its bus messages arrive in order).
  void sync_with_client() {
    GVariant* status = item_property("Status");
    ASSERT_NE(status, nullptr);
    g_variant_unref(status);
  }

  // A close request that the client answers by hiding its window.
  void expect_close_hides(const std::string& title) {
    ASSERT_TRUE(pump_until([&] { return viewable(title); }, std::chrono::seconds(30)));
    ASSERT_TRUE(close_window(title));
    ASSERT_TRUE(pump_until([&] { return !viewable(title) || exit_status_.has_value(); }));
    EXPECT_FALSE(exit_status_.has_value()) << "closing the main window ended the client";
  }

  // A close request that ends the client with exit code 0, the window state
  // saved with the window shown.
  void expect_close_quits(const std::string& title) {
    ASSERT_TRUE(pump_until([&] { return viewable(title); }, std::chrono::seconds(30)));
    ASSERT_TRUE(close_window(title));
    ASSERT_TRUE(pump_until([&] { return exit_status_.has_value(); }, std::chrono::seconds(20)))
        << "closing the main window without a tray host left the client running";
    ASSERT_TRUE(WIFEXITED(*exit_status_)) << *exit_status_;
    EXPECT_EQ(WEXITSTATUS(*exit_status_), 0);
    EXPECT_TRUE(
        std::filesystem::exists(home_ / "data" / "app.orvella.desktop" / ".window-state.json"));
  }

  // Starts the client; its exit status lands in `status` once it ends.
  GPid spawn(const std::vector<std::string>& extra, std::optional<int>* status) {
    std::vector<std::string> args = {client_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    bool ok = g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, &error);
    EXPECT_TRUE(ok) << (error != nullptr ? error->message : "");
    if (!ok) return 0;
    Watch& watch = watches_.emplace_back(Watch{pid, status});
    watch.source = g_child_watch_add(
        pid,
        [](GPid done, gint s, gpointer data) {
          auto* w = static_cast<Watch*>(data);
          w->ended = true;
          *w->status = s;
          g_spawn_close_pid(done);
        },
        &watch);
    return pid;
  }

  void start_client() { pid_ = spawn({}, &exit_status_); }

  GVariant* item_property(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, watcher_.senders.front().c_str(), "/StatusNotifierItem",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::vector<std::string> menu_labels(const std::string& menu, std::vector<gint32>* ids) {
    std::vector<std::string> labels;
    GVariant* layout = call_item(menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (layout == nullptr) return labels;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* item = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get(item, "(i@a{sv}@av)", &id, &props, nullptr);
      const gchar* label = nullptr;
      g_variant_lookup(props, "label", "&s", &label);
      labels.emplace_back(label != nullptr ? label : "");
      if (ids != nullptr) ids->push_back(id);
      g_variant_unref(props);
      g_variant_unref(item);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return labels;
  }

  // A click on a menu item, as a StatusNotifierHost reports it.
  void click(const std::string& menu, gint32 id) {
    GVariant* done = call_item(menu.c_str(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (done != nullptr) g_variant_unref(done);
  }

  // The quit item ends the process with exit code 0, the window state saved.
  void quit_and_expect_zero(const std::string& menu, gint32 quit_id) {
    click(menu, quit_id);
    ASSERT_TRUE(pump_until([&] { return exit_status_.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(WIFEXITED(*exit_status_)) << *exit_status_;
    EXPECT_EQ(WEXITSTATUS(*exit_status_), 0);
    EXPECT_TRUE(
        std::filesystem::exists(home_ / "data" / "app.orvella.desktop" / ".window-state.json"));
  }

  std::string menu_path() {
    GVariant* path = item_property("Menu");
    if (path == nullptr) return "";
    std::string menu = g_variant_get_string(path, nullptr);
    g_variant_unref(path);
    return menu;
  }

  std::string tooltip_title() {
    GVariant* tooltip = item_property("ToolTip");
    if (tooltip == nullptr) return "<no tooltip>";
    const gchar* title = nullptr;
    g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    std::string out = title;
    g_variant_unref(tooltip);
    return out;
  }

  GVariant* call_item(const char* path, const char* interface, const char* method,
                      GVariant* params) {
    return g_dbus_connection_call_sync(bus_, watcher_.senders.front().c_str(), path, interface,
                                       method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       kCallTimeout, nullptr, nullptr);
  }

  bool wait_registered() {
    // The real client under a sanitizer on a busy machine can take a while
    // to start; the wait ends as soon as it registers.
    pump_until([&] { return !watcher_.services.empty() || exit_status_.has_value(); },
               std::chrono::seconds(120));
    return !watcher_.services.empty();
  }

  static constexpr const char* kSystemTray = "_NET_SYSTEM_TRAY_S0";
  // A call to the client's item waits this long (milliseconds) for its answer.
  static inline const int kCallTimeout =
      static_cast<int>(ov::test::bound(std::chrono::seconds(5)).count());

  std::string client_;
  std::filesystem::path home_;
  std::unique_ptr<ov::gtk_test::PrivateDisplay> display_;
  std::unique_ptr<ov::gtk_test::PrivateBus> bus_daemon_;
  GDBusConnection* bus_ = nullptr;
  FakeWatcher watcher_;
  FakeNotifications notifications_;
  GPid pid_ = 0;
  std::optional<int> exit_status_;

 private:
  // A child the test started, until it ends and its status lands in `status`.
  struct Watch {
    GPid pid = 0;
    std::optional<int>* status = nullptr;
    guint source = 0;
    bool ended = false;
  };
  std::list<Watch> watches_;  // in place while their sources may run
};

TEST_F(TrayClient, RegistersItsItemShowsTheBadgeAndQuitsWithZero) {
  own_watcher();
  own_notifications();
  start_client();
  ASSERT_TRUE(wait_registered()) << "the tray never registered with the watcher";
  EXPECT_EQ(watcher_.services.front().rfind("org.kde.StatusNotifierItem-", 0), 0u);

  // The page sets the unread badge through a page call once it has loaded.
  ASSERT_TRUE(pump_until([&] { return tooltip_title() == "Orvella test: 3 unread"; },
                         std::chrono::seconds(30)))
      << tooltip_title();

  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  std::string menu = menu_path();
  std::vector<gint32> ids;
  std::vector<std::string> labels = menu_labels(menu, &ids);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(labels, (std::vector<std::string>{"Показать", "Выход"}));

  // The page's notification went to the session's notification service.
  ASSERT_TRUE(pump_until([&] { return !notifications_.shown.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(notifications_.shown.front(), "Orvella|Orvella test|a notification from the page");

  // Closing the main window hides it; a click on the icon brings it back.
  ASSERT_TRUE(pump_until([&] { return ov::gtk_test::viewable_by_title("Tray client", pid_); }));
  ASSERT_TRUE(ov::gtk_test::request_close_by_title("Tray client", pid_));
  ASSERT_TRUE(pump_until([&] { return !ov::gtk_test::viewable_by_title("Tray client", pid_); }));
  EXPECT_FALSE(exit_status_.has_value()) << "closing the main window ended the client";
  GVariant* done = call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 10, 10));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  ASSERT_TRUE(pump_until([&] { return ov::gtk_test::viewable_by_title("Tray client", pid_); }));

  quit_and_expect_zero(menu, ids[1]);
}

TEST_F(TrayClient, ASecondStartHandsItsArgumentsOverAndEndsWithZero) {
  own_watcher();
  start_client();
  ASSERT_TRUE(wait_registered());
  ASSERT_TRUE(pump_until([&] { return tooltip_title() == "Orvella test: 3 unread"; },
                         std::chrono::seconds(30)));
  ASSERT_TRUE(ov::gtk_test::request_close_by_title("Tray client", pid_));
  ASSERT_TRUE(pump_until([&] { return !ov::gtk_test::viewable_by_title("Tray client", pid_); }));

  std::optional<int> second;
  ASSERT_NE(spawn({"orvella://chat/42", "a|b"}, &second), 0);
  ASSERT_TRUE(pump_until([&] { return second.has_value(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(WIFEXITED(*second));
  EXPECT_EQ(WEXITSTATUS(*second), 0);
  // An argument holding "|" arrives whole.
  ASSERT_TRUE(pump_until([&] { return tooltip_title() == "second start: orvella://chat/42 a|b"; },
                         std::chrono::seconds(10)))
      << tooltip_title();
  EXPECT_TRUE(pump_until([&] { return ov::gtk_test::viewable_by_title("Tray client", pid_); }));
  EXPECT_EQ(watcher_.services.size(), 1u) << "the second start must not show a tray icon";
}

TEST_F(TrayClient, WithoutAWatcherTheClientRunsOnTheSystemTrayFallback) {
  start_client();
  ASSERT_TRUE(pump_until([&] { return ov::gtk_test::viewable_by_title("Tray client", pid_); },
                         std::chrono::seconds(30)));
  // A watcher that appears later gets the item registered.
  own_watcher();
  ASSERT_TRUE(wait_registered());
  EXPECT_FALSE(exit_status_.has_value());
}

// A real XEmbed system tray (trayer) on the given display, ended with the
// object; ready once it owns the system tray selection.
class SystemTray {
 public:
  explicit SystemTray(const std::string& display) : display_(display) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "trayer";
    char* argv[] = {program.data(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(
            nullptr, argv, envp.data(),
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "trayer did not start: " << error->message;
      g_clear_error(&error);
      pid_ = 0;
    }
  }
  ~SystemTray() { stop(); }
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  bool ready() const {
    return pid_ != 0 && pump_until([&] {
             return ov::gtk_test::selection_owned("_NET_SYSTEM_TRAY_S0", display_);
           });
  }
  void stop() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

 private:
  std::string display_;
  GPid pid_ = 0;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real program, as the user meets it.
class RealClient : public TrayClient {
 protected:
  const char* client_variable() const override { return "OV_REAL_CLIENT"; }

  // A real system tray on the test's display, once it has embedded the icon
  // (a failure of the test otherwise).
  std::unique_ptr<SystemTray> embedding_system_tray() {
    auto tray = std::make_unique<SystemTray>(display_name());
    EXPECT_TRUE(tray->ready()) << "trayer did not take the system tray selection";
    EXPECT_TRUE(
        pump_until([&] { return ov::gtk_test::xembed_window_embedded(pid_, display_name()); },
                   std::chrono::seconds(30)))
        << "the system tray never embedded the icon";
    return tray;
  }
};

TEST_F(RealClient, ShowsItsWindowAndTrayClosesToTheTrayAndQuitsWithZero) {
  own_watcher();
  start_client();
  ASSERT_TRUE(wait_registered()) << "the tray never registered with the watcher";
  EXPECT_EQ(tooltip_title(), "Orvella");
  std::vector<gint32> ids;
  std::string menu = menu_path();
  EXPECT_EQ(menu_labels(menu, &ids), (std::vector<std::string>{"Показать", "Выход"}));
  ASSERT_EQ(ids.size(), 2u);

  ASSERT_TRUE(pump_until([&] { return ov::gtk_test::viewable_by_title("Orvella", pid_); },
                         std::chrono::seconds(30)));
  // The audio decoders (FFmpeg and its codec libraries) wait for the first
  // voice clip: a started client has not mapped them.
  const std::string maps = read_text("/proc/" + std::to_string(pid_) + "/maps");
  ASSERT_FALSE(maps.empty());
  EXPECT_NE(maps.find("libwebkit2gtk-4.1.so"), std::string::npos);
  for (const char* lazy : {"libov-audio-decoder.so", "libavcodec.so", "libavformat.so"}) {
    EXPECT_EQ(maps.find(lazy), std::string::npos) << lazy << " is loaded at start";
  }
  ASSERT_TRUE(ov::gtk_test::request_close_by_title("Orvella", pid_));
  ASSERT_TRUE(pump_until([&] { return !ov::gtk_test::viewable_by_title("Orvella", pid_); }));
  ov::gtk_test::pump_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(exit_status_.has_value()) << "closing the main window ended the client";

  // The menu's show item brings the window back.
  click(menu, ids[0]);
  ASSERT_TRUE(pump_until([&] { return ov::gtk_test::viewable_by_title("Orvella", pid_); }));
  quit_and_expect_zero(menu, ids[1]);
}

}  // namespace

namespace {

// A desktop without a tray host (stock GNOME has none) could never bring a
// hidden window back: closing the main window quits there.
TEST_F(RealClient, WithoutATrayHostClosingTheMainWindowQuitsWithZero) {
  use_private_display();
  start_client();
  expect_close_quits("Orvella");
}

TEST_F(RealClient, AStatusNotifierHostThatComesAndGoesSwitchesCloseBetweenHidingAndQuitting) {
  use_private_display();
  watcher_.host = false;  // a watcher alone shows nothing
  own_watcher();
  start_client();
  ASSERT_TRUE(wait_registered());
  ASSERT_TRUE(pump_until([&] { return watcher_.host_reads > 0; }));
  sync_with_client();

  set_watcher_host(true);
  sync_with_client();
  expect_close_hides("Orvella");

  std::vector<gint32> ids;
  std::string menu = menu_path();
  ASSERT_EQ(menu_labels(menu, &ids).size(), 2u);
  click(menu, ids[0]);  // "Показать"
  ASSERT_TRUE(pump_until([&] { return viewable("Orvella"); }));

  host_goes_away();
  sync_with_client();
  expect_close_quits("Orvella");
}

TEST_F(RealClient, ASystemTrayThatComesAndGoesSwitchesCloseBetweenHidingAndQuitting) {
  use_private_display();
  start_client();
  ASSERT_TRUE(pump_until([&] { return viewable("Orvella"); }, std::chrono::seconds(30)));

  auto tray = embedding_system_tray();
  ASSERT_FALSE(HasFailure());
  expect_close_hides("Orvella");

  tray.reset();
  ASSERT_TRUE(
      pump_until([&] { return !ov::gtk_test::xembed_window_embedded(pid_, display_name()); }));
  // A second start brings the window back.
  std::optional<int> second;
  ASSERT_NE(spawn({}, &second), 0);
  ASSERT_TRUE(pump_until([&] { return second.has_value(); }, std::chrono::seconds(20)));
  expect_close_quits("Orvella");
}

// A window hidden to the tray whose last host goes away would leave the
// client running with neither window nor icon: the window comes back by
// itself, for a StatusNotifierItem host and for an XEmbed system tray alike.
TEST_F(RealClient, TheLastTrayHostGoingAwayShowsTheHiddenWindow) {
  use_private_display();
  watcher_.host = true;
  own_watcher();
  start_client();
  ASSERT_TRUE(wait_registered());
  sync_with_client();
  expect_close_hides("Orvella");
  host_goes_away();
  EXPECT_TRUE(pump_until([&] { return viewable("Orvella") || exit_status_.has_value(); },
                         std::chrono::seconds(30)))
      << "the hidden window stayed hidden after the tray host went";
  EXPECT_FALSE(exit_status_.has_value()) << "the client ended";
  // No host: the next close quits.
  expect_close_quits("Orvella");
}

TEST_F(RealClient, TheSystemTrayGoingAwayShowsTheHiddenWindow) {
  use_private_display();
  start_client();
  ASSERT_TRUE(pump_until([&] { return viewable("Orvella"); }, std::chrono::seconds(30)));
  auto tray = embedding_system_tray();
  ASSERT_FALSE(HasFailure());
  expect_close_hides("Orvella");
  // Hidden it stays while the tray is there.
  ov::gtk_test::pump_for(std::chrono::seconds(3));
  EXPECT_FALSE(viewable("Orvella"));

  tray.reset();
  EXPECT_TRUE(pump_until([&] { return viewable("Orvella") || exit_status_.has_value(); },
                         std::chrono::seconds(30)))
      << "the hidden window stayed hidden after the system tray went";
  EXPECT_FALSE(exit_status_.has_value()) << "the client ended";
  expect_close_quits("Orvella");
}

// Task switchers and HiDPI panels pick the size they need from the window's
// icon list: every size of the program icon is there, each the same picture.
TEST_F(RealClient, TheMainWindowCarriesEveryProgramIconSize) {
  own_watcher();
  start_client();
  ASSERT_TRUE(pump_until([&] { return viewable("Orvella"); }, std::chrono::seconds(30)));
  std::vector<ov::gtk_test::WindowIcon> icons;
  ASSERT_TRUE(pump_until([&] {
    icons = ov::gtk_test::window_icons_by_title("Orvella", pid_, display_name());
    return !icons.empty();
  }));
  std::vector<std::uint32_t> sizes;
  for (const auto& icon : icons) {
    EXPECT_EQ(icon.width, icon.height);
    sizes.push_back(icon.width);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.width);
    std::vector<std::uint8_t> rgba(std::size_t{icon.width} * icon.height * 4);
    ov::config::draw_program_icon(icon.width, rgba);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < icon.argb.size(); ++i) {
      const std::uint8_t* p = &rgba[i * 4];
      const std::uint32_t expected = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 |
                                     std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]};
      if (icon.argb[i] != expected) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace

#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/startup_context.h"
#include "platform/gtk/internal.h"

namespace ov::gtk {
namespace {

constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)XML";

constexpr const char* kMenuXml = R"XML(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)XML";

// How long the icon may go unseen before the tray reports that no host shows
// it: a StatusNotifierItem host giving way to an XEmbed system tray (or the
// other way round) has the stand-in embedded, or the item taken, well within
// this.
constexpr guint kHostGraceMs = 2000;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

std::atomic<int> g_tray_serial{0};

// dbusmenu labels use "_" for mnemonics; a literal one is doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

class GtkTray;

// What a bus callback that may outlive the tray holds of it.
struct Alive {
  std::weak_ptr<bool> alive;
  GtkTray* tray;
};

class GtkTray final : public shell::Tray {
 public:
  GtkTray(GtkShellApp& app, shell::TrayConfig config, GdkPixbuf* icon)
      : app_(app), config_(std::move(config)), icon_(icon), tooltip_(config_.tooltip) {}

  ~GtkTray() override {
    alive_.reset();
    if (grace_timer_ != 0) g_source_remove(grace_timer_);
    if (host_signals_id_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signals_id_);
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (owner_id_ != 0) g_bus_unown_name(owner_id_);
    if (bus_ != nullptr) {
      if (item_id_ != 0) g_dbus_connection_unregister_object(bus_, item_id_);
      if (menu_id_ != 0) g_dbus_connection_unregister_object(bus_, menu_id_);
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_ != nullptr) {
      gtk_status_icon_set_visible(status_icon_, FALSE);
      g_object_unref(status_icon_);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    g_object_unref(icon_);
  }

  Status start() {
    build_menu();
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      std::fprintf(stderr, "tray: no session bus (%s); using the system tray\n",
                   error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      show_status_icon(true);
      return {};
    }
    static GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
    item_id_ = g_dbus_connection_register_object(bus_, kItemPath, item_info->interfaces[0],
                                                 &item_vtable, this, nullptr, &error);
    if (item_id_ == 0) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return fail("cannot export the tray icon: " + text);
    }
    menu_id_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info->interfaces[0],
                                                 &menu_vtable, this, nullptr, &error);
    if (menu_id_ == 0) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return fail("cannot export the tray menu: " + text);
    }
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                std::to_string(++g_tray_serial);
    owner_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
    host_signals_id_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_host_signal, new Alive{alive_, this},
        [](gpointer data) { delete static_cast<Alive*>(data); });
    // The XEmbed icon shows until the watcher's host is known to show the item.
    show_status_icon(true);
    watch_id_ =
        g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
  }

  Status set_tooltip(std::string_view text) override {
    std::string copy(text);
    std::weak_ptr<bool> alive = alive_;
    invoke_on_main([this, alive, copy = std::move(copy)]() {
      if (alive.expired()) return;
      tooltip_ = copy;
      if (bus_ != nullptr && item_id_ != 0) {
        g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                      "NewToolTip", nullptr, nullptr);
      }
      if (status_icon_ != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    });
    return {};
  }

 private:
  // ---- Host events -------------------------------------------------------------

  // Windows reports a click on press and again on release; so does this tray.
  void icon_event(shell::TrayIconEvent::Button button) {
    auto handler = config_.on_icon_event;
    if (!handler) return;
    for (auto state : {shell::TrayIconEvent::State::down, shell::TrayIconEvent::State::up}) {
      shell::TrayIconEvent event;
      event.kind = shell::TrayIconEvent::Kind::click;
      event.button = button;
      event.state = state;
      handler(event);
    }
  }

  // The handler may end the application, and with it this tray: it runs
  // from a copy, and nothing of the tray is touched after it.
  void menu_event(const std::string& id) {
    auto handler = config_.on_menu_event;
    if (handler) handler(id);
  }

  // Runs `work` from the main loop, after the D-Bus answer went out.
  void later(std::function<void(GtkTray&)> work) {
    std::weak_ptr<bool> alive = alive_;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::function<void()>*>(data);
          (*job)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>([this, alive, work = std::move(work)]() {
          if (!alive.expired()) work(*this);
        }),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void popup_menu() {
    if (menu_ == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, 3,
                   gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void build_menu() {
    if (config_.menu.empty()) return;
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& item : config_.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_object_set_data_full(G_OBJECT(entry), "ov-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                         const char* id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(entry), "ov-item-id"));
                         static_cast<GtkTray*>(self)->menu_event(id);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);
  }

  void show_status_icon(bool show) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (show && status_icon_ == nullptr) {
      status_icon_ = gtk_status_icon_new_from_pixbuf(icon_);
      gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
      gtk_status_icon_set_title(status_icon_, app_.context().package.name.c_str());
      g_signal_connect(
          status_icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
            static_cast<GtkTray*>(self)->icon_event(shell::TrayIconEvent::Button::left);
          }),
          this);
      g_signal_connect(
          status_icon_, "popup-menu",
          G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer self) {
            auto* tray = static_cast<GtkTray*>(self);
            tray->icon_event(shell::TrayIconEvent::Button::right);
            if (tray->menu_ == nullptr) return;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu,
                           icon, button, time);
            G_GNUC_END_IGNORE_DEPRECATIONS
          }),
          this);
      g_signal_connect(status_icon_, "notify::embedded",
                       G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         static_cast<GtkTray*>(self)->note_shown();
                       }),
                       this);
    }
    if (status_icon_ != nullptr) gtk_status_icon_set_visible(status_icon_, show);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // ---- Who shows the icon ----------------------------------------------------------
  //
  // A StatusNotifierWatcher alone shows nothing: the icon is seen once a host
  // (a panel) has registered with it and the watcher took our item. Until
  // then the XEmbed icon stands in, seen once a system tray (the owner of the
  // _NET_SYSTEM_TRAY_S<n> selection) has embedded it; GTK follows that
  // selection itself.

  bool item_shown() const { return watcher_has_host_ && item_registered_; }

  bool shown_to_user() const override {
    if (item_shown()) return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon_ != nullptr && gtk_status_icon_get_visible(status_icon_) &&
           gtk_status_icon_is_embedded(status_icon_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void update_fallback() {
    show_status_icon(!item_shown());
    note_shown();
  }

  // Tells `on_shown_changed` what `shown_to_user` now says: at once when a
  // host shows the icon, and when none does only once the grace has passed
  // without one.
  void note_shown() {
    if (shown_to_user()) {
      if (grace_timer_ != 0) g_source_remove(grace_timer_);
      grace_timer_ = 0;
      if (!reported_shown_) report_shown(true);
      return;
    }
    if (reported_shown_ && grace_timer_ == 0)
      grace_timer_ = g_timeout_add(kHostGraceMs, on_grace_over, this);
  }

  static gboolean on_grace_over(gpointer self_ptr) {
    auto* self = static_cast<GtkTray*>(self_ptr);
    self->grace_timer_ = 0;
    if (self->reported_shown_ && !self->shown_to_user()) self->report_shown(false);
    return G_SOURCE_REMOVE;
  }

  // The handler may show a window; nothing of the tray is touched after it.
  void report_shown(bool shown) {
    reported_shown_ = shown;
    auto handler = config_.on_shown_changed;
    if (handler) handler(shown);
  }

  // An asynchronous call to the watcher; `done` runs with the reply (nullptr
  // on failure, with the error) unless the tray went away meanwhile.
  void call_watcher(const char* interface, const char* method, GVariant* params,
                    std::function<void(GtkTray&, GVariant* reply, const GError* error)> done) {
    struct Pending {
      std::weak_ptr<bool> alive;
      GtkTray* tray;
      std::function<void(GtkTray&, GVariant*, const GError*)> done;
    };
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, interface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (!pending->alive.expired()) pending->done(*pending->tray, reply, error);
          if (reply != nullptr) g_variant_unref(reply);
          g_clear_error(&error);
        },
        new Pending{alive_, this, std::move(done)});
  }

  void read_host_registered() {
    call_watcher("org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                 [](GtkTray& tray, GVariant* reply, const GError*) {
                   bool registered = false;
                   if (reply != nullptr) {
                     GVariant* value = nullptr;
                     g_variant_get(reply, "(v)", &value);
                     registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                                  g_variant_get_boolean(value);
                     g_variant_unref(value);
                   }
                   tray.watcher_has_host_ = registered;
                   tray.update_fallback();
                 });
  }

  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer data) {
    auto* alive = static_cast<Alive*>(data);
    if (alive->alive.expired()) return;
    std::string_view name = signal;
    if (name == "StatusNotifierHostRegistered") {
      alive->tray->watcher_has_host_ = true;
      alive->tray->update_fallback();
    } else if (name == "StatusNotifierHostUnregistered") {
      // Another host may still be there.
      alive->tray->read_host_registered();
    }
  }

  // ---- The watcher ---------------------------------------------------------------

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<GtkTray*>(self_ptr);
    self->watcher_has_host_ = false;
    self->item_registered_ = false;
    self->read_host_registered();
    self->call_watcher(
        kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name_.c_str()),
        [](GtkTray& tray, GVariant* reply, const GError* error) {
          if (reply == nullptr) {
            std::fprintf(stderr, "tray: the status notifier watcher refused the icon: %s\n",
                         error != nullptr ? error->message : "no answer");
          }
          tray.item_registered_ = reply != nullptr;
          tray.update_fallback();
        });
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<GtkTray*>(self_ptr);
    self->watcher_has_host_ = false;
    self->item_registered_ = false;
    self->update_fallback();
  }

  // ---- org.kde.StatusNotifierItem --------------------------------------------------

  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const int width = gdk_pixbuf_get_width(icon_);
    const int height = gdk_pixbuf_get_height(icon_);
    const int stride = gdk_pixbuf_get_rowstride(icon_);
    const int channels = gdk_pixbuf_get_n_channels(icon_);
    const bool alpha = gdk_pixbuf_get_has_alpha(icon_);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon_);
    std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        guchar* q = argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        q[0] = alpha ? p[3] : 255;
        q[1] = p[0];
        q[2] = p[1];
        q[3] = p[2];
      }
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
    return g_variant_builder_end(&list);
  }

  static GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }

  GVariant* tooltip_value() const {
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
  }

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer self_ptr) {
    auto* self = static_cast<GtkTray*>(self_ptr);
    std::string_view p = name;
    const std::string& product = self->app_.context().package.name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->app_.context().config.identifier.c_str());
    if (p == "Title") return g_variant_new_string(product.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return self->pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") return self->tooltip_value();
    if (p == "ItemIsMenu") return g_variant_new_boolean(self->config_.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self_ptr) {
    auto* self = static_cast<GtkTray*>(self_ptr);
    std::string_view m = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") {
      self->later([](GtkTray& tray) {
        tray.icon_event(shell::TrayIconEvent::Button::left);
        if (tray.config_.menu_on_left_click) tray.popup_menu();
      });
    } else if (m == "SecondaryActivate") {
      self->later([](GtkTray& tray) { tray.icon_event(shell::TrayIconEvent::Button::middle); });
    } else if (m == "ContextMenu") {
      self->later([](GtkTray& tray) {
        tray.icon_event(shell::TrayIconEvent::Button::right);
        tray.popup_menu();
      });
    }
  }

  // ---- com.canonical.dbusmenu -------------------------------------------------------

  GVariant* item_properties(std::size_t index) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const auto& item = config_.menu[index];
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
    g_variant_builder_add(&props, "{sv}", "label",
                          g_variant_new_string(menu_label(item.text).c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
  }

  GVariant* item_layout(std::size_t index) const {
    GVariant* children = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    return g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index + 1), item_properties(index),
                         children);
  }

  GVariant* root_layout(int depth) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (std::size_t i = 0; i < config_.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", item_layout(i));
      }
    }
    return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&props),
                         g_variant_builder_end(&children));
  }

  bool valid_item(gint32 id) const {
    return id >= 1 && static_cast<std::size_t>(id) <= config_.menu.size();
  }

  void menu_clicked(gint32 id) {
    if (!valid_item(id) || !config_.menu[static_cast<std::size_t>(id - 1)].enabled) return;
    std::string item = config_.menu[static_cast<std::size_t>(id - 1)].id;
    later([item](GtkTray& tray) { tray.menu_event(item); });
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer) {
    std::string_view p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);
  }

  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self_ptr) {
    auto* self = static_cast<GtkTray*>(self_ptr);
    std::string_view m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = -1;
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      GVariant* layout = nullptr;
      if (parent == 0) {
        layout = self->root_layout(depth);
      } else if (self->valid_item(parent)) {
        layout = self->item_layout(static_cast<std::size_t>(parent - 1));
      } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", parent);
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", 1u, layout));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai@as)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        if (self->valid_item(id)) {
          g_variant_builder_add(&out, "(i@a{sv})", id,
                                self->item_properties(static_cast<std::size_t>(id - 1)));
        }
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!self->valid_item(id)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", id);
        return;
      }
      GVariant* props = self->item_properties(static_cast<std::size_t>(id - 1));
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s", name);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (std::string_view(event) == "clicked") self->menu_clicked(id);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 time = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &time)) {
        if (!self->valid_item(id)) {
          g_variant_builder_add(&errors, "i", id);
        } else if (std::string_view(event) == "clicked") {
          self->menu_clicked(id);
        }
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    } else if (m == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "unknown method %s", method);
    }
  }

  GtkShellApp& app_;
  shell::TrayConfig config_;
  GdkPixbuf* icon_;
  std::string tooltip_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint item_id_ = 0;
  guint menu_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  guint host_signals_id_ = 0;
  bool watcher_has_host_ = false;  // the watcher reports a registered host
  bool item_registered_ = false;   // the watcher took our item
  bool reported_shown_ = false;    // what `on_shown_changed` was last told
  guint grace_timer_ = 0;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

Result<GdkPixbuf*> decode_png(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return fail("the tray icon image is empty");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail("the tray icon is not a PNG image: " + text);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return fail("the tray icon is not a PNG image");
  }
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

Result<std::unique_ptr<shell::Tray>> make_tray(GtkShellApp& app, shell::TrayConfig config) {
  OV_TRY(GdkPixbuf * icon, decode_png(config.icon_png));
  auto tray = std::make_unique<GtkTray>(app, std::move(config), icon);
  OV_TRY_STATUS(tray->start());
  return std::unique_ptr<shell::Tray>(std::move(tray));
}

}  // namespace ov::gtk

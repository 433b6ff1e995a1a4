// The GTK backend's window: a GtkWindow holding one WebKitGTK web view, its
// page calls and events, navigation, downloads, capture and its geometry.
//
// The web process is WebKit's own program: when it ends, the window says so
// on the standard error stream and reloads its page.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/common/bounded_json.h"
#include "base/common/panic.h"
#include "config/startup_context.h"
#include "platform/gtk/internal.h"
#include "platform/gtk/transport.h"
#include "platform/plugins/origin.h"
#include "platform/process_launcher.h"

namespace ov::gtk {
namespace {

// WebKitGTK does not say whether a permission request follows a user action,
// so the window keeps its own record (`shell::UserActivation`): a request
// counts as initiated by the user when the user pressed or released a mouse
// button, touched the screen or pressed a key in this window within the last
// `shell::kUserActivation`, and not before the first such input. Events
// another X client sent to the window (XSendEvent, flagged by the X server)
// are not the user's and do not count.

// How long a window shown before its web view was made waits for its page
// before it appears anyway (seconds).
constexpr guint kRevealWait = 2;

// The URL of a main-frame navigation the window may show itself: pages of
// the shell's own origin and blank documents. Anything else opens outside.
bool stays_in_window(const std::string& uri) {
  for (const char* local : {"about:", "data:", "blob:"}) {
    if (uri.rfind(local, 0) == 0) return true;
  }
  return plugins::is_own_origin(plugins::origin_of_url(uri));
}

void open_outside(const std::string& uri) {
  if (auto opened = platform::open_in_browser(uri); !opened) {
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), opened.error().c_str());
  }
}

shell::Monitor monitor_of(GdkMonitor* monitor, int index) {
  shell::Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model != nullptr && model[0] != '\0' ? model : "monitor-" + std::to_string(index);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  m.position = {geometry.x * scale, geometry.y * scale};
  m.size = {static_cast<std::uint32_t>(geometry.width * scale),
            static_cast<std::uint32_t>(geometry.height * scale)};
  m.work_area_position = {work.x * scale, work.y * scale};
  m.work_area_size = {static_cast<std::uint32_t>(work.width * scale),
                      static_cast<std::uint32_t>(work.height * scale)};
  m.scale_factor = scale;
  return m;
}

int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return 0;
}

GdkMonitor* primary_or_first(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

WebKitUserScript* user_script(const std::string& source, bool all_frames, const char* world) {
  auto frames =
      all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  if (world != nullptr) {
    return webkit_user_script_new_for_world(source.c_str(), frames,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                            nullptr, nullptr);
  }
  return webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                nullptr, nullptr);
}

// The web view's parent in a window the user cannot resize: a container of
// one child that asks for exactly its size, whatever the page inside would
// ask for. GTK holds such a window at the larger of its default size and the
// natural size of its content, and a web view reports a natural size of its
// own (200 pixels high for a fresh one, later what it last laid out), so
// without this a card comes out taller than built and cannot be made
// smaller.
struct FixedBin {
  GtkBin parent;
  int width;
  int height;
};
struct FixedBinClass {
  GtkBinClass parent_class;
};

G_DEFINE_TYPE(FixedBin, fixed_bin, GTK_TYPE_BIN)

void fixed_bin_init(FixedBin* self) {
  self->width = 1;
  self->height = 1;
}

// The child is asked too, as GTK wants before it is given an allocation.
void fixed_bin_measure(GtkWidget* widget, GtkOrientation orientation, int* minimum, int* natural) {
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) {
    int ignored_min = 0, ignored_nat = 0;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
      gtk_widget_get_preferred_width(child, &ignored_min, &ignored_nat);
    } else {
      gtk_widget_get_preferred_height(child, &ignored_min, &ignored_nat);
    }
  }
  auto* self = reinterpret_cast<FixedBin*>(widget);
  *minimum = *natural = orientation == GTK_ORIENTATION_HORIZONTAL ? self->width : self->height;
}

void fixed_bin_class_init(FixedBinClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = [](GtkWidget* w, int* minimum, int* natural) {
    fixed_bin_measure(w, GTK_ORIENTATION_HORIZONTAL, minimum, natural);
  };
  widget->get_preferred_height = [](GtkWidget* w, int* minimum, int* natural) {
    fixed_bin_measure(w, GTK_ORIENTATION_VERTICAL, minimum, natural);
  };
  widget->size_allocate = [](GtkWidget* w, GtkAllocation* allocation) {
    gtk_widget_set_allocation(w, allocation);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child != nullptr && gtk_widget_get_visible(child))
      gtk_widget_size_allocate(child, allocation);
  };
}

GtkWidget* fixed_bin_new(int width, int height) {
  auto* bin = static_cast<FixedBin*>(g_object_new(fixed_bin_get_type(), nullptr));
  bin->width = width;
  bin->height = height;
  return GTK_WIDGET(bin);
}

void fixed_bin_set_size(GtkWidget* widget, int width, int height) {
  auto* self = reinterpret_cast<FixedBin*>(widget);
  self->width = width;
  self->height = height;
  gtk_widget_queue_resize(widget);
}

// One page call waiting for its answer: the reply handle and the script
// context the answer's value is made in. Owned by whoever holds the pointer;
// released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply* pending, const Result<Json>& answer) {
  Json envelope = Json::object();
  if (answer) {
    envelope["ok"] = true;
    envelope["value"] = answer.value();
  } else {
    envelope["ok"] = false;
    envelope["error"] = answer.error();
  }
  std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// A string member of a message object, whole (also with NUL characters);
// nothing when it is missing or not a string.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.emplace(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(member);
  return out;
}

// The origin of a calling frame from its address and the origin its document
// reports: "null" for a document with an opaque origin (a sandboxed frame,
// whatever address it was loaded from); the reported origin for a frame
// without an address of its own (about:blank, about:srcdoc), which has its
// creator's; otherwise the address's origin.
std::string frame_origin(const std::string& href, const std::optional<std::string>& reported) {
  if (reported && *reported == "null") return "null";
  if (href.rfind("about:", 0) == 0) return reported && !reported->empty() ? *reported : "null";
  return plugins::origin_of_url(href);
}

void reply_error(WebKitScriptMessageReply* reply, JSCValue* value, const std::string& text) {
  PendingReply* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                           JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  send_reply(pending, fail(text));
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApp& app, shell::WindowConfig config)
    : app_(app), config_(std::move(config)) {}

GtkShellWindow::~GtkShellWindow() {
  if (save_timer_ != 0) g_source_remove(save_timer_);
  stop_reveal_timer();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
    gtk_widget_destroy(window_);
  }
  for (WebKitUserScript* script : init_scripts_) webkit_user_script_unref(script);
  if (content_ != nullptr) g_object_unref(content_);
}

Status GtkShellWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.c_str());
  const int width = static_cast<int>(std::lround(config_.inner_size.width));
  const int height = static_cast<int>(std::lround(config_.inner_size.height));
  gtk_window_set_default_size(window, width, height);
  if (config_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config_.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(config_.min_inner_size->height));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config_.resizable);
  if (config_.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_keep_above(window, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config_.skip_taskbar);
  if (!config_.focused) gtk_window_set_focus_on_map(window, FALSE);
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  content_ = webkit_user_content_manager_new();
  std::string transport = transport_script(app_.trace_startup() && config_.label == "main");
  WebKitUserScript* script = user_script(transport, true, kIpcWorld);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  for (const auto& source : app_.page_api_sources()) {
    script = user_script(source, true, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  for (const auto& init : config_.init_scripts) {
    script = user_script(init.source, !init.main_frame_only, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    init_scripts_.push_back(script);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kIpcHandler,
                                                                              kIpcWorld)) {
    return fail("cannot register the page call handler");
  }
  g_signal_connect(content_, "script-message-with-reply-received::ovshell",
                   G_CALLBACK(on_script_message), this);

  // A window the user cannot resize holds its inner size in the sizer, with
  // or without its web view yet.
  if (!config_.resizable) {
    sizer_ = fixed_bin_new(width, height);
    gtk_container_add(GTK_CONTAINER(window_), sizer_);
    gtk_widget_show(sizer_);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);

  // A window built visible shows its page at once.
  if (!config_.web_view_on_first_show || config_.visible) OV_TRY_STATUS(ensure_web_view());
  return {};
}

Status GtkShellWindow::ensure_web_view() {
  if (view_ != nullptr) return {};
  OV_TRY_STATUS(check_alive());
  WebKitWebView* related_view = app_.shared_web_view();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, config_.media_streams);
  if (!config_.accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // For diagnosing pages: their console on the standard output.
  if (std::getenv("OVSHELL_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  if (related_view != nullptr) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_view,
                                         "user-content-manager", content_, "settings", settings,
                                         nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "user-content-manager", content_, "settings", settings,
                                         nullptr));
  }
  g_object_unref(settings);
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "touch-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
  gtk_container_add(GTK_CONTAINER(sizer_ != nullptr ? sizer_ : window_), GTK_WIDGET(view_));

  if (permission_handler_) connect_permission_signals();
  gtk_widget_show(GTK_WIDGET(view_));
  const std::string uri = plugins::page_url(config_.page);
  note_startup_stage(config_.label, "load");
  webkit_web_view_load_uri(view_, uri.c_str());
  return {};
}

void GtkShellWindow::present_initially() {
  fit_size_before_showing();
  if (config_.visible) gtk_widget_show(window_);
}

namespace {

// [start, start + length) moved into [low, low + room); at `low` when it is
// longer than the room.
int fit_span(int start, int length, int low, int room) {
  if (length >= room) return low;
  return std::clamp(start, low, low + room - length);
}

}  // namespace

void GtkShellWindow::fit_size_before_showing() {
  if (!config_.resizable) return;  // the cards: fixed sizes, placed by the client
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (last_position_) {
    const double s = scale();
    monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(last_position_->x / s),
                                               static_cast<int>(last_position_->y / s));
  }
  if (monitor == nullptr) monitor = primary_or_first(display);
  if (monitor == nullptr) return;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  const int fitted_width = std::min(width, work.width);
  const int fitted_height = std::min(height, work.height);
  if (fitted_width == width && fitted_height == height) return;
  gtk_window_set_default_size(gtk_window(), fitted_width, fitted_height);
  gtk_window_resize(gtk_window(), fitted_width, fitted_height);
}

void GtkShellWindow::fit_frame_into_work_area() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!config_.resizable || gdk == nullptr || !gtk_widget_get_mapped(window_)) return;
  if ((state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
  if (monitor == nullptr) return;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  // The decorations around the content, and the content that fits with them.
  const int extra_width = std::max(0, frame.width - width);
  const int extra_height = std::max(0, frame.height - height);
  const int min_width =
      config_.min_inner_size ? static_cast<int>(std::lround(config_.min_inner_size->width)) : 1;
  const int min_height =
      config_.min_inner_size ? static_cast<int>(std::lround(config_.min_inner_size->height)) : 1;
  const int fitted_width = std::max(std::min(width, work.width - extra_width), min_width);
  const int fitted_height = std::max(std::min(height, work.height - extra_height), min_height);
  if (fitted_width != width || fitted_height != height)
    gtk_window_resize(gtk_window(), fitted_width, fitted_height);
  const int x = fit_span(frame.x, fitted_width + extra_width, work.x, work.width);
  const int y = fit_span(frame.y, fitted_height + extra_height, work.y, work.height);
  if (x != frame.x || y != frame.y) gtk_window_move(gtk_window(), x, y);
}

Status GtkShellWindow::check_alive() const {
  if (window_ == nullptr) return fail("window not found");
  return {};
}

double GtkShellWindow::scale() const {
  return window_ != nullptr ? gtk_widget_get_scale_factor(window_) : 1.0;
}

// ---- Operations ----------------------------------------------------------------

Status GtkShellWindow::show() {
  OV_TRY_STATUS(check_alive());
  if (reveal_on_load_) return {};
  if (view_ == nullptr) {
    // First show of a window without its web view yet: it appears with its
    // page rather than as an empty frame.
    OV_TRY_STATUS(ensure_web_view());
    reveal_on_load_ = true;
    reveal_timer_ = g_timeout_add_seconds(kRevealWait, on_reveal_timer, this);
    return {};
  }
  reveal();
  return {};
}

void GtkShellWindow::reveal() {
  reveal_on_load_ = false;
  stop_reveal_timer();
  if (!gtk_widget_get_visible(window_) && last_position_) {
    double s = scale();
    gtk_window_move(gtk_window(), static_cast<int>(last_position_->x / s),
                    static_cast<int>(last_position_->y / s));
  }
  gtk_widget_show(window_);
}

void GtkShellWindow::stop_reveal_timer() {
  if (reveal_timer_ != 0) g_source_remove(reveal_timer_);
  reveal_timer_ = 0;
}

gboolean GtkShellWindow::on_reveal_timer(gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->reveal_timer_ = 0;
  if (self->reveal_on_load_ && self->window_ != nullptr) self->reveal();
  return G_SOURCE_REMOVE;
}

Status GtkShellWindow::hide() {
  OV_TRY_STATUS(check_alive());
  reveal_on_load_ = false;
  stop_reveal_timer();
  if (gtk_widget_get_visible(window_)) {
    if (auto position = outer_position()) last_position_ = *position;
  }
  gtk_widget_hide(window_);
  return {};
}

Status GtkShellWindow::unminimize() {
  OV_TRY_STATUS(check_alive());
  gtk_window_deiconify(gtk_window());
  return {};
}

Status GtkShellWindow::set_focus() {
  OV_TRY_STATUS(check_alive());
  OV_TRY_STATUS(ensure_web_view());  // presenting shows the window
  reveal_on_load_ = false;
  stop_reveal_timer();
  gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
  return {};
}

Result<bool> GtkShellWindow::is_visible() const {
  OV_TRY_STATUS(check_alive());
  return reveal_on_load_ || static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<shell::PhysicalSize> GtkShellWindow::outer_size() const {
  OV_TRY_STATUS(check_alive());
  double s = scale();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk != nullptr && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return shell::PhysicalSize{static_cast<std::uint32_t>(frame.width * s),
                               static_cast<std::uint32_t>(frame.height * s)};
  }
  int w = 0, h = 0;
  gtk_window_get_size(gtk_window(), &w, &h);
  return shell::PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
}

Result<shell::PhysicalPosition> GtkShellWindow::outer_position() const {
  OV_TRY_STATUS(check_alive());
  double s = scale();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk != nullptr && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return shell::PhysicalPosition{static_cast<std::int32_t>(frame.x * s),
                                   static_cast<std::int32_t>(frame.y * s)};
  }
  if (last_position_) return *last_position_;
  int x = 0, y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  return shell::PhysicalPosition{static_cast<std::int32_t>(x * s),
                                 static_cast<std::int32_t>(y * s)};
}

Status GtkShellWindow::set_position(shell::PhysicalPosition position) {
  OV_TRY_STATUS(check_alive());
  double s = scale();
  gtk_window_set_position(gtk_window(), GTK_WIN_POS_NONE);
  gtk_window_move(gtk_window(), static_cast<int>(position.x / s), static_cast<int>(position.y / s));
  last_position_ = position;
  return {};
}

Status GtkShellWindow::set_size(shell::LogicalSize inner) {
  OV_TRY_STATUS(check_alive());
  if (!(inner.width > 0) || !(inner.height > 0)) return fail("a window size must be positive");
  int w = static_cast<int>(std::lround(inner.width));
  int h = static_cast<int>(std::lround(inner.height));
  if (sizer_ != nullptr) {
    // A window the user cannot resize keeps the larger of its default size
    // and its content's: both follow.
    fixed_bin_set_size(sizer_, w, h);
    gtk_window_set_default_size(gtk_window(), w, h);
  } else if (!gtk_widget_get_realized(window_)) {
    gtk_window_set_default_size(gtk_window(), w, h);
  }
  gtk_window_resize(gtk_window(), w, h);
  return {};
}

Result<double> GtkShellWindow::scale_factor() const {
  OV_TRY_STATUS(check_alive());
  return scale();
}

Result<std::optional<shell::Monitor>> GtkShellWindow::current_monitor() const {
  OV_TRY_STATUS(check_alive());
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkMonitor* monitor =
      gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : primary_or_first(display);
  if (monitor == nullptr) return std::optional<shell::Monitor>();
  return std::optional<shell::Monitor>(monitor_of(monitor, monitor_index(display, monitor)));
}

Result<std::optional<shell::Monitor>> GtkShellWindow::primary_monitor() const {
  OV_TRY_STATUS(check_alive());
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = primary_or_first(display);
  if (monitor == nullptr) return std::optional<shell::Monitor>();
  return std::optional<shell::Monitor>(monitor_of(monitor, monitor_index(display, monitor)));
}

Result<std::vector<shell::Monitor>> GtkShellWindow::available_monitors() const {
  OV_TRY_STATUS(check_alive());
  GdkDisplay* display = gtk_widget_get_display(window_);
  std::vector<shell::Monitor> all;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) all.push_back(monitor_of(gdk_display_get_monitor(display, i), i));
  return all;
}

Status GtkShellWindow::set_init_script(std::size_t index, shell::InitScript script) {
  OV_TRY_STATUS(check_alive());
  if (index >= init_scripts_.size())
    return fail("window '" + config_.label + "' has no init script " + std::to_string(index));
  // The content manager injects in the order scripts were added: take out
  // the replaced one and those after it, and add them back in order.
  for (std::size_t i = index; i < init_scripts_.size(); ++i)
    webkit_user_content_manager_remove_script(content_, init_scripts_[i]);
  webkit_user_script_unref(init_scripts_[index]);
  init_scripts_[index] = user_script(script.source, !script.main_frame_only, nullptr);
  for (std::size_t i = index; i < init_scripts_.size(); ++i)
    webkit_user_content_manager_add_script(content_, init_scripts_[i]);
  return {};
}

shell::PermissionHookStatus GtkShellWindow::set_permission_handler(
    shell::PermissionHandler handler) {
  if (window_ == nullptr) {
    return Err<shell::PermissionHookError>{
        {shell::PermissionHookError::Step::web_view, "the window's web view is gone"}};
  }
  // A web view still to be made connects the handler when it is made.
  if (view_ != nullptr && !connect_permission_signals()) {
    return Err<shell::PermissionHookError>{{shell::PermissionHookError::Step::registration,
                                            "the web view has no permission-request signal"}};
  }
  permission_handler_ = std::move(handler);
  return {};
}

bool GtkShellWindow::connect_permission_signals() {
  if (permission_signal_ != 0) return true;
  permission_signal_ =
      g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  if (permission_signal_ == 0) return false;
  for (const char* state : {"notify::microphone-capture-state", "notify::camera-capture-state",
                            "notify::display-capture-state"}) {
    g_signal_connect(view_, state, G_CALLBACK(on_capture_state), this);
  }
  return true;
}

Result<std::string> GtkShellWindow::title() const {
  OV_TRY_STATUS(check_alive());
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(title != nullptr ? title : "");
}

Status GtkShellWindow::set_title(std::string_view title) {
  OV_TRY_STATUS(check_alive());
  std::string text(title);
  gtk_window_set_title(gtk_window(), text.c_str());
  return {};
}

Result<shell::PhysicalSize> GtkShellWindow::inner_size() const {
  OV_TRY_STATUS(check_alive());
  double s = scale();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return shell::PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
}

Result<shell::PhysicalPosition> GtkShellWindow::inner_position() const {
  OV_TRY_STATUS(check_alive());
  double s = scale();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr || !gtk_widget_get_mapped(window_)) return outer_position();
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  return shell::PhysicalPosition{static_cast<std::int32_t>(x * s),
                                 static_cast<std::int32_t>(y * s)};
}

Result<bool> GtkShellWindow::is_maximized() const {
  OV_TRY_STATUS(check_alive());
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
}

Status GtkShellWindow::set_maximized(bool maximized) {
  OV_TRY_STATUS(check_alive());
  if (maximized) {
    gtk_window_maximize(gtk_window());
  } else {
    gtk_window_unmaximize(gtk_window());
  }
  return {};
}

Result<bool> GtkShellWindow::is_minimized() const {
  OV_TRY_STATUS(check_alive());
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkShellWindow::is_fullscreen() const {
  OV_TRY_STATUS(check_alive());
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Status GtkShellWindow::set_fullscreen(bool fullscreen) {
  OV_TRY_STATUS(check_alive());
  if (fullscreen) {
    gtk_window_fullscreen(gtk_window());
  } else {
    gtk_window_unfullscreen(gtk_window());
  }
  return {};
}

Result<bool> GtkShellWindow::is_decorated() const {
  OV_TRY_STATUS(check_alive());
  return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
}

Status GtkShellWindow::set_decorations(bool decorated) {
  OV_TRY_STATUS(check_alive());
  gtk_window_set_decorated(gtk_window(), decorated);
  return {};
}

Result<bool> GtkShellWindow::is_resizable() const {
  OV_TRY_STATUS(check_alive());
  return static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(window_)));
}

Result<bool> GtkShellWindow::is_focused() const {
  OV_TRY_STATUS(check_alive());
  return focused_ || gtk_window_is_active(GTK_WINDOW(window_));
}

Result<bool> GtkShellWindow::is_always_on_top() const {
  OV_TRY_STATUS(check_alive());
  if (gtk_widget_get_mapped(window_)) return (state_ & GDK_WINDOW_STATE_ABOVE) != 0;
  return config_.always_on_top;
}

Status GtkShellWindow::close() {
  OV_TRY_STATUS(check_alive());
  gtk_window_close(gtk_window());
  return {};
}

void GtkShellWindow::deliver_event(const std::string& script) {
  if (view_ == nullptr) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !plugins::is_own_origin(plugins::origin_of_url(uri))) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kIpcWorld, nullptr, nullptr, nullptr, nullptr);
}

Status GtkShellWindow::take_download(const std::string& uri) {
  // WebKit counts a script the shell runs in the page (an event delivered
  // to it) as a gesture too; only the user's own input makes it theirs.
  const bool gesture = gesture_navigation_ == uri;
  if (gesture) gesture_navigation_.reset();
  // One press, one act: a download started on it uses it up, saved or not,
  // for another download and for an address to open in the browser alike.
  const bool recent = gesture && activation_.take(shell::ActivationClock::now());
  const bool unused = gesture && app_.take_user_input();
  if (!config_.downloads) return fail("the window saves no files");
  if (!recent || !unused) return fail("it did not follow the user's own click or key press");
  return {};
}

void GtkShellWindow::note_user_input() {
  activation_.note_input(shell::ActivationClock::now());
  app_.note_user_input();
}

void GtkShellWindow::schedule_state_save() {
  if (save_timer_ != 0) return;
  save_timer_ = g_timeout_add(400, on_save_timer, this);
}

gboolean GtkShellWindow::on_save_timer(gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->save_timer_ = 0;
  if (self->window_ != nullptr) self->app_.save_window_state(*self, true);
  return G_SOURCE_REMOVE;
}

// ---- Signals -------------------------------------------------------------------

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->app_.save_window_state(*self, false);
  bool prevent = false;
  shell::WindowEvent event{shell::WindowEvent::Kind::close_requested, &prevent};
  self->app_.window_event(*self, event);
  if (self->window_ != nullptr) self->app_.save_window_state(*self, true);
  return prevent ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (self->save_timer_ != 0) {
    g_source_remove(self->save_timer_);
    self->save_timer_ = 0;
  }
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->view_ != nullptr) g_signal_handlers_disconnect_by_data(self->view_, self);
  if (self->content_ != nullptr) g_signal_handlers_disconnect_by_data(self->content_, self);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->sizer_ = nullptr;
  shell::WindowEvent event{shell::WindowEvent::Kind::destroyed, nullptr};
  self->app_.window_event(*self, event);
  self->app_.window_destroyed(*self);
}

gboolean GtkShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->frame_checks_ = 3;
  self->fit_frame_into_work_area();
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (self->frame_checks_ > 0) {
    --self->frame_checks_;
    self->fit_frame_into_work_area();
  }
  auto position = self->outer_position();
  auto size = self->inner_size();
  if (position && (!self->last_position_ || *self->last_position_ != *position)) {
    bool first = !self->last_position_;
    self->last_position_ = *position;
    if (!first) {
      self->app_.window_event(*self, {shell::WindowEvent::Kind::moved, nullptr});
      self->schedule_state_save();
    }
  }
  if (size && (!self->last_size_ || *self->last_size_ != *size)) {
    bool first = !self->last_size_;
    self->last_size_ = *size;
    if (!first) {
      self->app_.window_event(*self, {shell::WindowEvent::Kind::resized, nullptr});
      self->schedule_state_save();
    }
  }
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                         gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->state_ = event->new_window_state;
  self->schedule_state_save();
  return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->focused_ = true;
  self->app_.window_event(*self, {shell::WindowEvent::Kind::focused, nullptr});
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->focused_ = false;
  self->app_.window_event(*self, {shell::WindowEvent::Kind::unfocused, nullptr});
  return FALSE;
}

gboolean GtkShellWindow::on_input(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  if (event->any.send_event == FALSE) static_cast<GtkShellWindow*>(self_ptr)->note_user_input();
  return FALSE;
}

gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (event->send_event == FALSE) self->note_user_input();
  if (!self->config_.zoom_hotkeys || self->view_ == nullptr) return FALSE;
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(self->view_);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(self->view_, std::min(zoom * 1.1, 5.0));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(self->view_, std::max(zoom / 1.1, 0.25));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(self->view_, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkShellWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (!self->config_.zoom_hotkeys || (event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(self->view_);
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -1;
  if (event->direction == GDK_SCROLL_DOWN) dy = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) dy = event->delta_y;
  if (dy < 0) webkit_web_view_set_zoom_level(self->view_, std::min(zoom * 1.1, 5.0));
  if (dy > 0) webkit_web_view_set_zoom_level(self->view_, std::max(zoom / 1.1, 0.25));
  return dy != 0 ? TRUE : FALSE;
}

gboolean GtkShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (!jsc_value_is_object(value)) {
    reply_error(reply, value, "malformed page call");
    return TRUE;
  }
  // The top frame's DOMContentLoaded, from the transport's own world (sent
  // only with the start-up trace).
  if (auto loaded = string_member(value, "loaded")) {
    note_startup_stage(self->config_.label, *loaded);
    return FALSE;
  }
  // The transport reads the calling frame's address and origin in its own
  // script world, out of the page's reach, and hands the page's call over as
  // a text of its own member.
  auto href = string_member(value, "href");
  auto text = string_member(value, "call");
  if (!href || !text) {
    reply_error(reply, value, "malformed page call");
    return TRUE;
  }
  std::string caller_origin = frame_origin(*href, string_member(value, "origin"));
  // Pages of other origins are refused before their call is read: only its
  // leading command name is looked at, for the refusal's text.
  if (!plugins::is_own_origin(caller_origin)) {
    auto name = leading_string_member(*text, "cmd");
    reply_error(reply, value,
                name ? "Command " + *name + " not allowed by ACL" : "malformed page call");
    return TRUE;
  }
  // The call's envelope is one level above its arguments.
  auto parsed = parse_json_bounded(*text, shell::kMaxPayloadDepth + 1);
  if (!parsed) {
    reply_error(reply, value,
                parsed.error() == JsonRefusal::too_deep ? std::string(shell::kPayloadTooDeep)
                                                        : "malformed page call");
    return TRUE;
  }
  Json& body = parsed.value();
  auto cmd = body.is_object() ? body.find("cmd") : body.end();
  if (cmd == body.end() || !cmd->is_string()) {
    reply_error(reply, value, "malformed page call");
    return TRUE;
  }

  shell::Invocation call;
  call.command = std::move(cmd->get_ref<std::string&>());
  call.webview_label = self->config_.label;
  call.from_window = true;
  call.origin = std::move(caller_origin);
  if (auto raw_body = body.find("raw"); raw_body != body.end() && raw_body->is_string()) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(raw_body->get_ref<const std::string&>().c_str(), &length);
    call.payload = std::vector<std::uint8_t>(bytes, bytes + length);
    g_free(bytes);
  } else if (auto args = body.find("args"); args != body.end()) {
    call.payload = std::move(*args);
  } else {
    call.payload = Json::object();
  }

  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  call.responder = shell::Responder([pending](Result<Json> answer) mutable {
    PendingReply* owned = pending;
    pending = nullptr;
    if (owned == nullptr) return;
    invoke_on_main([owned, answer = std::move(answer)]() { send_reply(owned, answer); });
  });
  self->app_.dispatch(std::move(call));
  return TRUE;
}

namespace {

struct CaptureDevice {
  const char* property;
  shell::PermissionKind kind;
  const char* name;
  WebKitMediaCaptureState (*get)(WebKitWebView*);
  void (*set)(WebKitWebView*, WebKitMediaCaptureState);
};

// In the order of GtkShellWindow::capture_states_.
constexpr CaptureDevice kCaptureDevices[] = {
    {"microphone-capture-state", shell::PermissionKind::microphone, "microphone",
     webkit_web_view_get_microphone_capture_state, webkit_web_view_set_microphone_capture_state},
    {"camera-capture-state", shell::PermissionKind::camera, "camera",
     webkit_web_view_get_camera_capture_state, webkit_web_view_set_camera_capture_state},
    {"display-capture-state", shell::PermissionKind::other, "screen",
     webkit_web_view_get_display_capture_state, webkit_web_view_set_display_capture_state},
};

}  // namespace

// WebKitGTK puts only a document's first microphone or camera request to the
// permission-request signal; after one grant it grants the document's later
// requests itself, and those of the next document after a reload. So each
// capture that starts (its state leaves NONE) passes the handler: a start the
// handler allowed a request for just before goes on (CaptureGate), any other
// is put to the handler as the request WebKit did not make, and is stopped
// unless the handler allows it now. A stopped capture ends the page's tracks,
// and WebKit then asks again for the page's next request.
void GtkShellWindow::on_capture_state(GObject*, GParamSpec* spec, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (self->view_ == nullptr) return;
  const std::string_view property = g_param_spec_get_name(spec);
  for (std::size_t i = 0; i < std::size(kCaptureDevices); ++i) {
    const CaptureDevice& device = kCaptureDevices[i];
    if (property != device.property) continue;
    const WebKitMediaCaptureState state = device.get(self->view_);
    const bool started = self->capture_states_[i] == WEBKIT_MEDIA_CAPTURE_STATE_NONE &&
                         state != WEBKIT_MEDIA_CAPTURE_STATE_NONE;
    self->capture_states_[i] = state;
    if (state == WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
      self->stopping_[i] = false;
      self->captures_.ended(device.kind);
    }
    if (!started || self->stopping_[i] || !self->permission_handler_) return;
    const auto now = shell::ActivationClock::now();
    shell::PermissionRequest question;
    question.kinds = {device.kind};
    const char* uri = webkit_web_view_get_uri(self->view_);
    question.origin_url = uri != nullptr ? uri : "";
    question.user_initiated = self->activation_.active(now);
    if (self->captures_.may_start(device.kind, now,
                                  [&] { return self->permission_handler_(question); })) {
      return;
    }
    std::fprintf(stderr, "window %s: stopped a %s capture its permission handler did not allow\n",
                 self->config_.label.c_str(), device.name);
    // WebKit goes on reporting the capture for a while (at least three
    // seconds after it started); those reports are still this capture.
    self->stopping_[i] = true;
    device.set(self->view_, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    return;
  }
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                               gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  if (!self->permission_handler_) return FALSE;
  shell::PermissionRequest question;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media)) {
      question.kinds.push_back(shell::PermissionKind::microphone);
    }
    if (webkit_user_media_permission_is_for_video_device(media)) {
      question.kinds.push_back(shell::PermissionKind::camera);
    }
    // A screen or window capture (getDisplayMedia) is no camera, whatever
    // else it asks for.
    if (question.kinds.empty() || webkit_user_media_permission_is_for_display_device(media)) {
      question.kinds.push_back(shell::PermissionKind::other);
    }
  } else {
    question.kinds.push_back(shell::PermissionKind::other);
  }
  // WebKitGTK names no requesting frame: this is the top document's address.
  // A frame of another origin inside it never gets this far for a camera or
  // a microphone: the permissions policy of both (default allowlist 'self')
  // refuses it in the web process unless the page's own iframe element
  // delegates them with an allow attribute.
  const char* uri = webkit_web_view_get_uri(self->view_);
  question.origin_url = uri != nullptr ? uri : "";
  const auto now = shell::ActivationClock::now();
  question.user_initiated = self->activation_.active(now);
  switch (self->permission_handler_(question)) {
    case shell::PermissionDecision::allow:
      self->captures_.allowed(question.kinds, now);
      // A device already reported as capturing shows no start for this
      // grant to cover.
      for (std::size_t i = 0; i < std::size(kCaptureDevices); ++i) {
        if (self->capture_states_[i] != WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
          self->captures_.ended(kCaptureDevices[i].kind);
        }
      }
      webkit_permission_request_allow(request);
      return TRUE;
    case shell::PermissionDecision::deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case shell::PermissionDecision::default_handling:
      return FALSE;
  }
  return FALSE;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  // JavaScriptCore registers its SIGSEGV and SIGBUS handlers in this process
  // while the first page loads, without SA_ONSTACK: they must run on the
  // alternate stack too, or a main-thread overflow ends the client before
  // any handler could record it.
  keep_fatal_signals_on_alternate_stack();
  // A new document: the listeners of the old one are gone with it, and what
  // the handler allowed the old one covers none of its captures.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->app_.page_listeners().clear(self->config_.label);
    self->captures_.new_document();
  }
  // Loaded or failed: a window shown while its page was still to come
  // appears now.
  if (event == WEBKIT_LOAD_FINISHED && self->reveal_on_load_) self->reveal();
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                               gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  self->app_.page_listeners().clear(self->config_.label);
  std::fprintf(stderr, "the web process of window %s ended; reloading\n",
               self->config_.label.c_str());
  webkit_web_view_reload(self->view_);
}

namespace {

// An address goes to the user's browser only from a navigation that WebKit
// counts as the user's (the script that asks runs for a click or key press),
// and only once for each press: a script cannot open a series of browser tabs
// from one click, nor any from a timer.
bool may_open_outside(GtkShellApp& app, WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action) && app.take_user_input();
}

}  // namespace

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self_ptr) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A download the page starts (a link with a download attribute, in any
  // frame) begins as a navigation of its address (see take_download).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (webkit_navigation_action_is_user_gesture(action)) {
      self->gesture_navigation_ = uri;
    }
    if (stays_in_window(uri)) return FALSE;
  }
  // window.open("about:blank") gets a hand-off view (on_create) whose later
  // navigation may open outside.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri == "about:blank") return FALSE;
  // Foreign pages and new windows open in the user's browser; the client's
  // windows only ever show the client's own pages.
  if (may_open_outside(self->app_, action)) open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

namespace {

using WeakApp = std::weak_ptr<GtkShellApp*>;

// The stand-in for a window the page opens with window.open("about:blank"):
// never shown; its first real navigation is handed to the user's browser
// when the user asked for it (may_open_outside), then it goes away (also when
// nothing navigates it within a minute).
gboolean on_handoff_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer app_ptr) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == "about:blank") return FALSE;
  auto app = static_cast<WeakApp*>(app_ptr)->lock();
  if (app && may_open_outside(**app, action)) open_outside(uri);
  webkit_policy_decision_ignore(decision);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_handoff_policy),
                                       app_ptr);
  g_idle_add(
      [](gpointer v) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(v));
        g_object_unref(v);
        return G_SOURCE_REMOVE;
      },
      view);
  return TRUE;
}

}  // namespace

GtkWidget* GtkShellWindow::on_create(WebKitWebView* view, WebKitNavigationAction*,
                                     gpointer self_ptr) {
  auto* self = static_cast<GtkShellWindow*>(self_ptr);
  GtkWidget* handoff =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
  // One reference each for the hand-off, the time limit and WebKit, which
  // takes the returned view over.
  g_object_ref_sink(handoff);
  g_object_ref(handoff);
  g_object_ref(handoff);
  g_signal_connect_data(
      handoff, "decide-policy", G_CALLBACK(on_handoff_policy), new WeakApp(self->app_.weak_self()),
      [](gpointer app, GClosure*) { delete static_cast<WeakApp*>(app); }, GConnectFlags{});
  g_timeout_add_seconds(
      60,
      [](gpointer v) -> gboolean {
        g_object_unref(v);
        return G_SOURCE_REMOVE;
      },
      handoff);
  return handoff;
}

}  // namespace ov::gtk

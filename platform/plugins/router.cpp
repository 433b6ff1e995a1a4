// Routing of the built-in commands: the permission check, then the body of
// the command's group. Every body runs on the main thread and answers the
// call once (the notification bodies answer from a blocking worker).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "config/startup_context.h"
#include "platform/plugins/args.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/facility_state.h"
#include "platform/plugins/notifications.h"
#include "platform/plugins/origin.h"
#include "platform/plugins/plugins.h"

namespace ov::plugins {
namespace {

using shell::Json;

struct Call {
  shell::App& app;
  shell::Invocation& invocation;
  const config::StartupContext& context;
  Args args;
};

// A body answers through the responder or returns its result for the router
// to answer with; `std::nullopt` means "answered (or will answer) itself".
using Body = std::optional<Result<Json>> (*)(Call&);
using Group = std::map<std::string_view, Body, std::less<>>;

Json size_json(const shell::PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
Json position_json(const shell::PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
Json monitor_json(const shell::Monitor& m) {
  return {
      {"name", m.name},
      {"position", position_json(m.position)},
      {"size", size_json(m.size)},
      {"workArea",
       {{"position", position_json(m.work_area_position)}, {"size", size_json(m.work_area_size)}}},
      {"scaleFactor", m.scale_factor}};
}
Json optional_monitor_json(const std::optional<shell::Monitor>& m) {
  return m ? monitor_json(*m) : Json();
}

template <class T, class F>
Result<Json> map_result(Result<T> r, F&& to_json) {
  if (!r) return fail(std::move(r).error());
  return to_json(*r);
}
template <class T>
Result<Json> plain(Result<T> r) {
  if (!r) return fail(std::move(r).error());
  return Json(*r);
}
Result<Json> done(Status s) {
  if (!s) return fail(std::move(s).error());
  return Json();
}

// ---- event ---------------------------------------------------------------

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> event_name(const Args& args) {
  OV_TRY(std::string name, args.text("event"));
  if (!valid_event_name(name)) {
    return fail(
        args.invalid("event", "event names may hold only letters, digits, `-`, `/`, `:` and `_`"));
  }
  return name;
}

// An emit target: a label, or an object naming one in `label`.
Result<std::string> target_label(const Args& args) {
  OV_TRY(Json target, args.required("target"));
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    auto it = target.find("label");
    if (it != target.end() && it->is_string()) return it->get<std::string>();
  }
  return fail(args.invalid("target", "expected a label or an object with a `label` text"));
}

std::optional<Result<Json>> event_listen(Call& c) {
  auto name = event_name(c.args);
  if (!name) return Result<Json>(fail(name.error()));
  auto handler = c.args.u64("handler");
  if (!handler) return Result<Json>(fail(handler.error()));
  c.app.page_listeners().add(c.invocation.webview_label, *name, *handler);
  return Result<Json>(Json(*handler));
}

std::optional<Result<Json>> event_unlisten(Call& c) {
  auto name = event_name(c.args);
  if (!name) return Result<Json>(fail(name.error()));
  auto id = c.args.u64("eventId");
  if (!id) return Result<Json>(fail(id.error()));
  c.app.page_listeners().remove(c.invocation.webview_label, *name, *id);
  return Result<Json>(Json());
}

std::optional<Result<Json>> event_emit(Call& c) {
  auto name = event_name(c.args);
  if (!name) return Result<Json>(fail(name.error()));
  return done(c.app.emit(*name, c.args.value("payload")));
}

std::optional<Result<Json>> event_emit_to(Call& c) {
  auto label = target_label(c.args);
  if (!label) return Result<Json>(fail(label.error()));
  auto name = event_name(c.args);
  if (!name) return Result<Json>(fail(name.error()));
  return done(c.app.emit_to(*label, *name, c.args.value("payload")));
}

// ---- app -------------------------------------------------------------------

std::optional<Result<Json>> app_version(Call& c) {
  return Result<Json>(Json(c.context.config.version));
}
std::optional<Result<Json>> app_name(Call& c) { return Result<Json>(Json(c.context.package.name)); }
std::optional<Result<Json>> app_identifier(Call& c) {
  return Result<Json>(Json(c.context.config.identifier));
}
std::optional<Result<Json>> app_shell_version(Call&) {
  return Result<Json>(Json(std::string(kShellVersion)));
}
// The client carries no mark of the package it was installed from.
std::optional<Result<Json>> app_bundle_type(Call&) { return Result<Json>(Json()); }
std::optional<Result<Json>> app_supports_multiple_windows(Call&) {
  return Result<Json>(Json(true));
}
// The desktop raises no application-level events (those are mobile ones), so
// a listener registration has nothing to attach to and succeeds as it is.
std::optional<Result<Json>> app_register_listener(Call& c) {
  auto event = c.args.text("event");
  if (!event) return Result<Json>(fail(event.error()));
  return Result<Json>(Json());
}
std::optional<Result<Json>> app_remove_listener(Call& c) { return app_register_listener(c); }

// ---- window ----------------------------------------------------------------

// The window a command names with `label`, or the caller's own.
Result<shell::Window*> target_window(Call& c) {
  OV_TRY(auto label, c.args.optional_text("label"));
  std::string name = label.value_or(c.invocation.webview_label);
  shell::Window* window = c.app.window(name);
  if (window == nullptr) return fail("window not found");
  return window;
}

template <auto Op>
std::optional<Result<Json>> window_status(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return done(((*window)->*Op)());
}

template <auto Op>
std::optional<Result<Json>> window_value(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return plain(((*window)->*Op)());
}

template <auto Op>
std::optional<Result<Json>> window_size(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return map_result(((*window)->*Op)(), size_json);
}

template <auto Op>
std::optional<Result<Json>> window_position(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return map_result(((*window)->*Op)(), position_json);
}

template <auto Op>
std::optional<Result<Json>> window_monitor(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return map_result(((*window)->*Op)(), optional_monitor_json);
}

std::optional<Result<Json>> window_available_monitors(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return map_result((*window)->available_monitors(), [](const std::vector<shell::Monitor>& all) {
    Json out = Json::array();
    for (const auto& m : all) out.push_back(monitor_json(m));
    return out;
  });
}

std::optional<Result<Json>> window_monitor_from_point(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  auto x = c.args.i64("x");
  if (!x) return Result<Json>(fail(x.error()));
  auto y = c.args.i64("y");
  if (!y) return Result<Json>(fail(y.error()));
  auto monitors = (*window)->available_monitors();
  if (!monitors) return Result<Json>(fail(monitors.error()));
  for (const auto& m : *monitors) {
    if (*x >= m.position.x && *x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
        *y >= m.position.y && *y < m.position.y + static_cast<std::int64_t>(m.size.height)) {
      return Result<Json>(monitor_json(m));
    }
  }
  return Result<Json>(Json());
}

std::optional<Result<Json>> window_get_all(Call& c) {
  Json out = Json::array();
  for (const auto& label : c.app.window_labels()) out.push_back(label);
  return Result<Json>(out);
}

std::optional<Result<Json>> window_set_title(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  auto value = c.args.text("value");
  if (!value) return Result<Json>(fail(value.error()));
  return done((*window)->set_title(*value));
}

std::optional<Result<Json>> window_toggle_maximize(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  auto resizable = (*window)->is_resizable();
  if (!resizable) return Result<Json>(fail(resizable.error()));
  if (!*resizable) return Result<Json>(Json());
  auto maximized = (*window)->is_maximized();
  if (!maximized) return Result<Json>(fail(maximized.error()));
  return done((*window)->set_maximized(!*maximized));
}

// The shell never disables a window or its close and minimise buttons, and a
// window can be maximised exactly when it is resizable.
std::optional<Result<Json>> window_true(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return Result<Json>(Json(true));
}

// ---- webview -----------------------------------------------------------------

// Each window holds one web view with the window's label, filling it.
std::optional<Result<Json>> webview_get_all(Call& c) {
  Json out = Json::array();
  for (const auto& label : c.app.window_labels()) {
    out.push_back({{"label", label}, {"windowLabel", label}});
  }
  return Result<Json>(out);
}
std::optional<Result<Json>> webview_position(Call& c) {
  auto window = target_window(c);
  if (!window) return Result<Json>(fail(window.error()));
  return Result<Json>(position_json({0, 0}));
}
std::optional<Result<Json>> webview_size(Call& c) {
  return window_size<&shell::Window::inner_size>(c);
}

// ---- path ----------------------------------------------------------------------

namespace fs = std::filesystem;

std::optional<Result<Json>> path_basename(Call& c) {
  auto path = c.args.text("path");
  if (!path) return Result<Json>(fail(path.error()));
  auto ext = c.args.optional_text("ext");
  if (!ext) return Result<Json>(fail(ext.error()));
  std::string name = fs::path(*path).filename().string();
  if (name.empty()) name = fs::path(*path).parent_path().filename().string();
  if (name.empty()) return Result<Json>(fail("path has no file name"));
  if (*ext && name.size() > ext->value().size() && name.ends_with(ext->value())) {
    name.resize(name.size() - ext->value().size());
  }
  return Result<Json>(Json(name));
}

std::optional<Result<Json>> path_dirname(Call& c) {
  auto path = c.args.text("path");
  if (!path) return Result<Json>(fail(path.error()));
  fs::path p(*path);
  if (p.has_filename() || p == p.root_path()) {
    if (!p.has_parent_path() || p == p.root_path()) return Result<Json>(fail("path has no parent"));
    return Result<Json>(Json(p.parent_path().string()));
  }
  return Result<Json>(Json(p.parent_path().parent_path().string()));
}

std::optional<Result<Json>> path_extname(Call& c) {
  auto path = c.args.text("path");
  if (!path) return Result<Json>(fail(path.error()));
  std::string ext = fs::path(*path).extension().string();
  if (ext.empty()) return Result<Json>(fail("path has no extension"));
  return Result<Json>(Json(ext.substr(1)));
}

std::optional<Result<Json>> path_is_absolute(Call& c) {
  auto path = c.args.text("path");
  if (!path) return Result<Json>(fail(path.error()));
  return Result<Json>(Json(fs::path(*path).is_absolute()));
}

std::optional<Result<Json>> path_join(Call& c) {
  auto paths = c.args.texts("paths");
  if (!paths) return Result<Json>(fail(paths.error()));
  fs::path out;
  for (const auto& p : *paths) out /= p;
  return Result<Json>(Json(out.lexically_normal().string()));
}

std::optional<Result<Json>> path_normalize(Call& c) {
  auto path = c.args.text("path");
  if (!path) return Result<Json>(fail(path.error()));
  return Result<Json>(Json(fs::path(*path).lexically_normal().string()));
}

std::optional<Result<Json>> path_resolve(Call& c) {
  auto paths = c.args.texts("paths");
  if (!paths) return Result<Json>(fail(paths.error()));
  std::error_code ec;
  fs::path out = fs::current_path(ec);
  if (ec) return Result<Json>(fail(ec.message()));
  for (const auto& p : *paths) out /= p;
  return Result<Json>(Json(out.lexically_normal().string()));
}

fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') return value;
  return fallback;
}

Result<fs::path> base_directory(Call& c, std::string_view name) {
  const char* home_env = std::getenv("HOME");
  fs::path home = home_env != nullptr ? home_env : "/";
  fs::path data = env_dir("XDG_DATA_HOME", home / ".local/share");
  fs::path config = env_dir("XDG_CONFIG_HOME", home / ".config");
  fs::path cache = env_dir("XDG_CACHE_HOME", home / ".cache");
  const std::string& id = c.context.config.identifier;
  if (name == "home") return home;
  if (name == "data" || name == "localData") return data;
  if (name == "config") return config;
  if (name == "cache") return cache;
  if (name == "temp") return env_dir("TMPDIR", "/tmp");
  if (name == "runtime") {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return fail("the runtime folder is unknown");
    return fs::path(runtime);
  }
  if (name == "resource" || name == "executable") return c.app.resource_dir();
  if (name == "appData" || name == "appLocalData") return c.app.data_dir();
  if (name == "appConfig") return config / id;
  if (name == "appCache") return cache / id;
  if (name == "appLog") return data / id / "logs";
  return fail("unknown base directory " + std::string(name));
}

std::optional<Result<Json>> path_resolve_directory(Call& c) {
  auto directory = c.args.text("directory");
  if (!directory) return Result<Json>(fail(directory.error()));
  auto sub = c.args.optional_text("path");
  if (!sub) return Result<Json>(fail(sub.error()));
  auto base = base_directory(c, *directory);
  if (!base) return Result<Json>(fail(base.error()));
  fs::path out = *base;
  if (*sub) {
    fs::path rel(**sub);
    if (rel.is_absolute()) return Result<Json>(fail("the path must be relative to the folder"));
    out /= rel;
  }
  return Result<Json>(Json(out.lexically_normal().string()));
}

// ---- notification ------------------------------------------------------------

std::optional<Result<Json>> notification_is_granted(Call& c) {
  auto state = notification_permission_state(c.app);
  if (!state) return Result<Json>(fail(state.error()));
  return Result<Json>(Json(*state == "granted"));
}
std::optional<Result<Json>> notification_request(Call& c) {
  return plain(request_notification_permission(c.app));
}
std::optional<Result<Json>> notification_state(Call& c) {
  return plain(notification_permission_state(c.app));
}
std::optional<Result<Json>> notification_check(Call& c) {
  auto state = notification_permission_state(c.app);
  if (!state) return Result<Json>(fail(state.error()));
  return Result<Json>(Json{{"display", *state}});
}

Result<DesktopNotification> notification_from(const Args& args, const Json& options,
                                              const std::string& app_name) {
  if (!options.is_object()) return fail(args.invalid("options", "expected an object"));
  DesktopNotification n;
  n.app_name = app_name;
  auto text = [&](const char* key, std::string& out) -> Status {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return {};
    if (!it->is_string())
      return fail(args.invalid("options", std::string(key) + " must be a text"));
    out = it->get<std::string>();
    return {};
  };
  OV_TRY_STATUS(text("title", n.title));
  OV_TRY_STATUS(text("body", n.body));
  OV_TRY_STATUS(text("icon", n.icon));
  if (n.title.empty()) return fail(args.invalid("options", "a notification needs a title"));
  return n;
}

// Hands the notifications to the notification service from a blocking worker
// and answers once it took them all.
std::optional<Result<Json>> send_notifications(Call& c, std::vector<DesktopNotification> list) {
  auto state = notification_permission_state(c.app);
  if (!state) return Result<Json>(fail(state.error()));
  bool spawned = c.app.tasks().spawn_blocking(
      [list = std::move(list), responder = std::move(c.invocation.responder)]() mutable {
        for (const auto& n : list) {
          auto sent = send_desktop_notification(n);
          if (!sent) {
            responder.reject(sent.error());
            return;
          }
        }
        responder.resolve(Json());
      });
  if (!spawned) return Result<Json>(fail("the task runtime has shut down"));
  return std::nullopt;
}

std::optional<Result<Json>> notification_notify(Call& c) {
  auto options = c.args.required("options");
  if (!options) return Result<Json>(fail(options.error()));
  auto n = notification_from(c.args, *options, c.context.package.name);
  if (!n) return Result<Json>(fail(n.error()));
  return send_notifications(c, {std::move(*n)});
}

std::optional<Result<Json>> notification_batch(Call& c) {
  auto items = c.args.required("notifications");
  if (!items) return Result<Json>(fail(items.error()));
  if (!items->is_array()) {
    return Result<Json>(fail(c.args.invalid("notifications", "expected a list of notifications")));
  }
  std::vector<DesktopNotification> list;
  for (const Json& item : *items) {
    auto n = notification_from(c.args, item, c.context.package.name);
    if (!n) return Result<Json>(fail(n.error()));
    list.push_back(std::move(*n));
  }
  return send_notifications(c, std::move(list));
}

// ---- autostart, deep-link ----------------------------------------------------

std::optional<Result<Json>> autostart_enable_body(Call& c) { return done(autostart_enable(c.app)); }
std::optional<Result<Json>> autostart_disable_body(Call& c) {
  return done(autostart_disable(c.app));
}
std::optional<Result<Json>> autostart_is_enabled_body(Call& c) {
  return plain(autostart_is_enabled(c.app));
}

std::optional<Result<Json>> deep_link_get_current(Call& c) {
  auto current = deep_link_current(c.app);
  if (!current) return Result<Json>(Json());
  return Result<Json>(Json::array({*current}));
}

const std::map<std::string_view, Group, std::less<>>& groups() {
  using W = shell::Window;
  static const std::map<std::string_view, Group, std::less<>> table = {
      {"event",
       {{"listen", event_listen},
        {"unlisten", event_unlisten},
        {"emit", event_emit},
        {"emit_to", event_emit_to}}},
      {"app",
       {{"version", app_version},
        {"name", app_name},
        {"identifier", app_identifier},
        {kShellVersionCommand, app_shell_version},
        {"bundle_type", app_bundle_type},
        {"supports_multiple_windows", app_supports_multiple_windows},
        {"register_listener", app_register_listener},
        {"remove_listener", app_remove_listener}}},
      {"window",
       {{"available_monitors", window_available_monitors},
        {"close", window_status<&W::close>},
        {"current_monitor", window_monitor<&W::current_monitor>},
        {"get_all_windows", window_get_all},
        {"hide", window_status<&W::hide>},
        {"inner_position", window_position<&W::inner_position>},
        {"inner_size", window_size<&W::inner_size>},
        {"internal_toggle_maximize", window_toggle_maximize},
        {"is_always_on_top", window_value<&W::is_always_on_top>},
        {"is_closable", window_true},
        {"is_decorated", window_value<&W::is_decorated>},
        {"is_enabled", window_true},
        {"is_focused", window_value<&W::is_focused>},
        {"is_fullscreen", window_value<&W::is_fullscreen>},
        {"is_maximizable", window_value<&W::is_resizable>},
        {"is_maximized", window_value<&W::is_maximized>},
        {"is_minimizable", window_true},
        {"is_minimized", window_value<&W::is_minimized>},
        {"is_resizable", window_value<&W::is_resizable>},
        {"is_visible", window_value<&W::is_visible>},
        {"monitor_from_point", window_monitor_from_point},
        {"outer_position", window_position<&W::outer_position>},
        {"outer_size", window_size<&W::outer_size>},
        {"primary_monitor", window_monitor<&W::primary_monitor>},
        {"scale_factor", window_value<&W::scale_factor>},
        {"set_focus", window_status<&W::set_focus>},
        {"set_title", window_set_title},
        {"show", window_status<&W::show>},
        {"title", window_value<&W::title>}}},
      {"webview",
       {{"get_all_webviews", webview_get_all},
        {"webview_position", webview_position},
        {"webview_size", webview_size}}},
      {"path",
       {{"basename", path_basename},
        {"dirname", path_dirname},
        {"extname", path_extname},
        {"is_absolute", path_is_absolute},
        {"join", path_join},
        {"normalize", path_normalize},
        {"resolve", path_resolve},
        {"resolve_directory", path_resolve_directory}}},
      {"notification",
       {{"is_permission_granted", notification_is_granted},
        {"request_permission", notification_request},
        {"permission_state", notification_state},
        {"check_permissions", notification_check},
        {"notify", notification_notify},
        {"show", notification_notify},
        {"batch", notification_batch}}},
      {"autostart",
       {{"enable", autostart_enable_body},
        {"disable", autostart_disable_body},
        {"is_enabled", autostart_is_enabled_body}}},
      {"deep-link", {{"get_current", deep_link_get_current}}},
  };
  return table;
}

}  // namespace

bool handle_plugin_call(shell::App& app, shell::Invocation& call,
                        const config::StartupContext& context) {
  std::string_view name = call.command;
  if (!name.starts_with(kPluginPrefix)) return false;

  // One web view per window: the window's label is the web view's label. A
  // caller that is not the web view of a window matches no window pattern.
  std::string_view label = call.from_window ? std::string_view(call.webview_label) : "";
  Status allowed =
      context.permissions.check(name, label, call.webview_label, is_own_origin(call.origin));
  if (!allowed) {
    call.responder.reject(allowed.error());
    return true;
  }

  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  const Body* body = nullptr;
  std::string_view command;
  if (bar != std::string_view::npos) {
    command = rest.substr(bar + 1);
    auto group = groups().find(rest.substr(0, bar));
    if (group != groups().end()) {
      auto it = group->second.find(command);
      if (it != group->second.end()) body = &it->second;
    }
  }
  if (body == nullptr) {
    call.responder.reject(shell::command_not_found(call.command));
    return true;
  }
  Call c{app, call, context, Args(call.payload, command)};
  if (auto result = (*body)(c)) call.responder.answer(std::move(*result));
  return true;
}

}  // namespace ov::plugins

// The web-view application shell, as the client's core sees it.
//
// This header is the whole contract between the portable core (commands,
// desktop services, start-up) and a shell backend (GTK/WebKitGTK on Linux, a
// headless recorder for tests, later WebView2 on Windows). No toolkit type
// appears here.
//
// Threads: the shell runs its event loop on the main thread. Window operations
// must be called on the main thread; `App::run_on_main` hands work there from
// any thread. `emit`, `emit_to`, `run_on_main`, `exit` and `Responder` are safe
// to call from any thread (the backend marshals them to the main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/common/result.h"
#include "base/common/state_registry.h"
#include "base/common/task_runtime.h"

namespace ov::config {
struct StartupContext;
}

namespace ov::shell {

// Ordered: objects keep their keys in insertion order, as the page sees them
// (command results and event payloads have a fixed key order).
using Json = nlohmann::ordered_json;

// ---- Geometry -------------------------------------------------------------

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct Monitor {
  std::string name;
  PhysicalPosition position;  // of the whole monitor, physical pixels
  PhysicalSize size;
  PhysicalPosition work_area_position;  // the area not covered by panels/taskbar
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// ---- Invocations (page -> native) -----------------------------------------

// Answers one page call exactly once: resolve with a JSON value or reject with
// one text. A Responder dropped without an answer rejects the call with
// "command was dropped without an answer". Movable, callable from any thread.
class Responder {
 public:
  using Sink = std::function<void(Result<Json>)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::move(other.sink_);
      other.sink_ = nullptr;
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void resolve(Json value) { answer(Result<Json>(std::move(value))); }
  void reject(std::string text) { answer(Result<Json>(fail(std::move(text)))); }
  void answer(Result<Json> result) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(result));
  }
  bool answered() const { return !sink_; }

 private:
  void drop() {
    if (sink_) reject("command was dropped without an answer");
  }
  Sink sink_;
};

// The body of a call: the JSON value the page passed, or a raw byte body.
using Payload = std::variant<Json, std::vector<std::uint8_t>>;

// The command channel's answer to a name the invoke handler did not take
// (the handler returned false): the backend rejects the call with this text.
inline std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// How deeply a page call's arguments may nest (an arguments object of scalars
// has depth 1); the commands' arguments nest two levels at the most. The
// command channel refuses a deeper call, without reading it further, with
// `kPayloadTooDeep`.
inline constexpr std::size_t kMaxPayloadDepth = 64;
inline constexpr std::string_view kPayloadTooDeep =
    "page call arguments are nested deeper than 64 levels";

// The command channel's refusal of one argument: "invalid args `<key>` for
// command `<command>`: <reason>" (the application's commands and the
// built-in plugin commands share it).
inline std::string invalid_args(std::string_view key, std::string_view command,
                                std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// A backend that finds no display to open (none named, or none answering)
// fails its build with a text that begins with `kNoDisplay`: the user's
// session has no display for the client, which is no fault of the client, so
// start-up ends with that one line and exit code 1 instead of a panic.
inline constexpr std::string_view kNoDisplay = "cannot open the display";
inline bool is_no_display(std::string_view error) { return error.starts_with(kNoDisplay); }

// The fatal message when the setup step fails.
inline std::string setup_failed(std::string_view error) {
  return "Failed to setup app: " + std::string(error);
}

struct Invocation {
  std::string command;  // compared byte for byte
  Payload payload = Json::object();
  std::string webview_label;  // the calling web view ("main", ...)
  bool from_window = true;    // the caller is the web view of a window
  std::string origin;         // e.g. "ovshell://localhost"
  Responder responder;
};

// ---- Windows ----------------------------------------------------------------

struct InitScript {
  std::string source;
  bool main_frame_only = true;
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // path on the shell's own origin
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool visible = true;
  bool centered = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;
  bool shadow = true;
  bool zoom_hotkeys = false;
  std::vector<InitScript> init_scripts;  // after the shell's own page API scripts
  // Proxy for this window's web view, already validated: scheme "http" or
  // "socks5", host and port. Another scheme makes the build fail.
  struct Proxy {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
  };
  std::optional<Proxy> proxy;
  // Microphone and camera capture (getUserMedia) in this window's web view.
  // Off: the page has no capture devices at all.
  bool media_streams = false;
  // Downloads the page starts on the user's own click or key press are
  // saved into the user's download folder, each under a name of its own
  // (never over a file there). Off, and for every other download: it is
  // cancelled. A backend without pages ignores it.
  bool downloads = false;
  // The web view, and with it the page, is made when the window is first
  // shown or focused rather than when it is built; the window then appears
  // once its page has loaded (or after 2 s at most). Windows built hidden at
  // start-up that may never be shown set it: until then they hold no page in
  // the web process. A window built visible makes its web view at once. A
  // backend without pages ignores it.
  bool web_view_on_first_show = false;
  // Hardware-accelerated compositing of the page. Off for small windows of
  // plain content, whose pages are then drawn without a compositor of their
  // own. A backend without pages ignores it.
  bool accelerated = true;
};

// A page's request for a device or a right, as the window's permission
// handler sees it. A request the handler leaves to the web view's default
// handling gets what the web view does by itself.
enum class PermissionKind { microphone, camera, other };
enum class PermissionDecision { allow, deny, default_handling };
struct PermissionRequest {
  // What the page asks for; a request may ask for several at once (audio and
  // video in one getUserMedia call). Anything that is neither a microphone
  // nor a camera (screen capture, location, notifications, ...) is `other`.
  std::vector<PermissionKind> kinds;
  // The address of the document that asked, as the web view reports it (a
  // backend that knows only the top document's gives that one; see its docs).
  std::string origin_url;
  // Whether the request follows the user's own action in this window; each
  // backend says what it counts.
  bool user_initiated = false;
};
using PermissionHandler = std::function<PermissionDecision(const PermissionRequest&)>;

// Why a window's permission handler was not installed: its native web view
// was not available, or the web view did not take the handler.
struct PermissionHookError {
  enum class Step { web_view, registration };
  Step step = Step::registration;
  std::string text;
};
using PermissionHookStatus = Result<void, PermissionHookError>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status set_size(LogicalSize inner) = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  // Installs the decision on this window's web view's permission requests
  // (replacing an earlier one) for the life of the web view. Without one,
  // every request gets the web view's default handling.
  virtual PermissionHookStatus set_permission_handler(PermissionHandler handler) = 0;
  // Replaces init script `index` of the window's configuration (its place in
  // the order stays) for the documents that start from now on; the current
  // document keeps what it ran.
  virtual Status set_init_script(std::size_t index, InitScript script) {
    (void)index;
    (void)script;
    return unsupported_operation("set_init_script");
  }

  // Further state, read by the built-in window commands and kept by the
  // window-state facility. A backend that cannot carry one out answers with
  // `unsupported_operation(name)`.
  virtual Result<std::string> title() const { return unsupported_operation("title"); }
  virtual Status set_title(std::string_view) { return unsupported_operation("set_title"); }
  virtual Result<PhysicalSize> inner_size() const { return unsupported_operation("inner_size"); }
  virtual Result<PhysicalPosition> inner_position() const {
    return unsupported_operation("inner_position");
  }
  virtual Result<bool> is_maximized() const { return unsupported_operation("is_maximized"); }
  virtual Status set_maximized(bool) { return unsupported_operation("set_maximized"); }
  virtual Result<bool> is_minimized() const { return unsupported_operation("is_minimized"); }
  virtual Result<bool> is_fullscreen() const { return unsupported_operation("is_fullscreen"); }
  virtual Status set_fullscreen(bool) { return unsupported_operation("set_fullscreen"); }
  virtual Result<bool> is_decorated() const { return unsupported_operation("is_decorated"); }
  virtual Status set_decorations(bool) { return unsupported_operation("set_decorations"); }
  virtual Result<bool> is_resizable() const { return unsupported_operation("is_resizable"); }
  virtual Result<bool> is_focused() const { return unsupported_operation("is_focused"); }
  virtual Result<bool> is_always_on_top() const {
    return unsupported_operation("is_always_on_top");
  }
  // A close request as if the user had closed the window: the window-event
  // hook sees `close_requested` and may keep the window open.
  virtual Status close() { return unsupported_operation("close"); }
  virtual Result<std::vector<Monitor>> available_monitors() const {
    return unsupported_operation("available_monitors");
  }

 protected:
  static Err<std::string> unsupported_operation(std::string_view name) {
    return fail("window operation " + std::string(name) + " is not supported by this shell");
  }
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused, moved, resized, other };
  Kind kind = Kind::other;
  // For close_requested: set to true to keep the window open.
  bool* prevent_close = nullptr;
};

// ---- Tray -------------------------------------------------------------------

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { down, up };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

struct TrayConfig {
  std::string id = "main";
  std::vector<std::uint8_t> icon_png;  // decoded by the backend; bad PNG = error
  bool icon_is_template = false;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  // Called on the main thread when `Tray::shown_to_user` changes: true once
  // a tray host shows the icon, false once the last one is gone (after a
  // short grace, so that a host handing over to another is no change).
  std::function<void(bool shown)> on_shown_changed;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status set_tooltip(std::string_view text) = 0;
  // Whether a tray host shows the icon to the user now. Without one the icon
  // and its menu cannot be reached (a desktop without a system tray); hosts
  // come and go while the client runs, so the answer may change at any time.
  // Main thread only.
  virtual bool shown_to_user() const = 0;
};

// ---- Page event listeners ---------------------------------------------------

// The listeners pages registered through "plugin:event|listen", per web view
// label. `App::emit`/`emit_to` deliver an event to a web view only while it
// listens to that event name; a web view's entries are dropped when it loads a
// new document or is destroyed. Thread-safe.
class PageListeners {
 public:
  void add(std::string_view webview, std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    by_view_[std::string(webview)].emplace(std::string(event), id);
  }
  // False when no such listener was registered.
  bool remove(std::string_view webview, std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto view = by_view_.find(webview);
    if (view == by_view_.end()) return false;
    auto [first, last] = view->second.equal_range(std::string(event));
    for (auto it = first; it != last; ++it) {
      if (it->second == id) {
        view->second.erase(it);
        return true;
      }
    }
    return false;
  }
  void clear(std::string_view webview) {
    std::lock_guard lock(mutex_);
    auto view = by_view_.find(webview);
    if (view != by_view_.end()) by_view_.erase(view);
  }
  bool listening(std::string_view webview, std::string_view event) const {
    std::lock_guard lock(mutex_);
    auto view = by_view_.find(webview);
    return view != by_view_.end() && view->second.count(std::string(event)) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::multimap<std::string, std::uint64_t>, std::less<>> by_view_;
};

// ---- The application --------------------------------------------------------

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const Json& payload)>;

class App {
 public:
  virtual ~App() = default;

  StateRegistry& state() { return states_; }
  PageListeners& page_listeners() { return page_listeners_; }
  template <class T>
  T& state() const {
    return states_.get<T>();
  }

  virtual Result<Window*> create_window(const WindowConfig& config) = 0;
  virtual Window* window(std::string_view label) = 0;  // nullptr when absent
  virtual std::vector<std::string> window_labels() const = 0;

  // Events to pages. `emit` reaches every web view, `emit_to` only the web
  // view with that label (no page when it does not exist). Native listeners
  // registered with `listen` receive both, whether native code or a page
  // emitted them.
  virtual Status emit(std::string_view event, const Json& payload) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  virtual ListenerId listen(std::string_view event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  virtual Result<Tray*> create_tray(TrayConfig config) = 0;
  virtual Tray* tray(std::string_view id) = 0;

  // Asks the event loop to end with `code`; false when it cannot be delivered.
  virtual bool exit(int code) = 0;
  // What the shell runs before the process ends on its own (window state
  // saved, facilities closed); called by the core when `exit` could not be
  // delivered and it ends the process itself.
  virtual void cleanup_before_exit() {}
  virtual void restart() = 0;
  virtual void run_on_main(std::function<void()> work) = 0;
  // The asynchronous task runtime the app's asynchronous commands run on;
  // the process-wide one unless a backend keeps its own (the headless shell
  // does, so a test's app drains its tasks before it goes away).
  virtual TaskRuntime& tasks() { return ov::task_runtime(); }

  virtual std::filesystem::path data_dir() const = 0;      // created on demand
  virtual std::filesystem::path resource_dir() const = 0;  // the executable's folder
  virtual std::vector<std::string> args() const = 0;       // process arguments incl. program

  // Runs the event loop on the calling (main) thread; the setup step runs once
  // when the loop is ready. Returns the loop's exit code.
  virtual int run() = 0;

  // Ends every thread that works for this app, so that nothing it uses goes
  // away under it, in this order: the commands waiting on the task runtime's
  // ordered lane run to their end (each within bounds of its own) and later
  // ones are refused; the managed objects stop their work
  // (`StateRegistry::stop_all`: a transcription is cancelled, the TDLib
  // receive thread and the message card's watchdog end); the task runtime
  // drains and joins its threads. The app stays, without threads of its own.
  // Main thread; the loop need not run. A program whose app lives until it
  // returns from `main` calls it first (a test program: static objects go
  // after `main`); the headless shell's app does when it goes away. The
  // client's process ends without it (src/lib/services/process_end.h).
  void stop_threads() {
    (void)tasks().finish_ordered();
    states_.stop_all();
    tasks().shutdown();
  }

 protected:
  StateRegistry states_;
  PageListeners page_listeners_;
};

// Facilities (plugins) with their settings, added in order by `run`.
struct SingleInstanceSettings {
  // Called in the first instance with the second start's arguments and working folder.
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
};
struct WindowStateSettings {
  std::string filename = ".window-state.json";
  std::uint32_t flags = 63;  // size, position, maximized, visible, decorations, fullscreen
};
struct DeepLinkSettings {
  std::vector<std::string> schemes;
};
struct UpdaterSettings {
  Json settings;  // the "updater" member of the plugin settings
};
struct NotificationSettings {};
struct AutostartSettings {
  std::vector<std::string> launch_args;
};
using Facility = std::variant<SingleInstanceSettings, WindowStateSettings, NotificationSettings,
                              AutostartSettings, DeepLinkSettings, UpdaterSettings>;

using InvokeHandler = std::function<bool(App& app, Invocation& call)>;
using SetupStep = std::function<Status(App& app)>;
using WindowEventHook = std::function<void(App& app, Window& window, const WindowEvent& event)>;

// What `run` hands to a backend before the application is built.
struct AppBuilder {
  std::vector<Facility> facilities;
  // Registered in order, moved into the App's registry when it is built.
  std::vector<std::function<void(StateRegistry&)>> managed;
  InvokeHandler invoke_handler;
  SetupStep setup;
  WindowEventHook on_window_event;

  template <class T>
  AppBuilder& manage(std::function<std::unique_ptr<T>()> make) {
    managed.push_back([make = std::move(make)](StateRegistry& r) { r.manage<T>(make()); });
    return *this;
  }
};

// Each backend provides a builder with this shape, e.g. `ov::gtk::build_app`
// and `ov::headless::build_app`:
//   Result<std::unique_ptr<App>> build_app(AppBuilder builder,
//                                          std::shared_ptr<const config::StartupContext> context);

}  // namespace ov::shell

/*
 * Runs an app in memory with no real windowing system, for tests that drive it step by step.
 * HeadlessApp owns the windows, trays, listeners and a queue of main-thread work, and it records
 * what happens (operations, emitted events, exit and restart requests) so that tests can read it
 * back. Tests make calls through invoke or call, and answers arrive in a PendingCall whose shared
 * state the responder fills in from any thread. Work queued with run_on_main runs only when run,
 * pump or pump_until drains the queue. HeadlessWindow and HeadlessTray keep their own state behind
 * their own mutexes, and the app's windows_mutex_ guards the lists that hold them.
 */
#include "platform/headless/headless_app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/common/bounded_json.h"
#include "base/common/panic.h"
#include "tests/bound.h"

namespace ov::headless {
namespace {

using shell::PhysicalPosition;
using shell::PhysicalSize;

std::uint32_t to_physical(double logical, double scale) {
  double v = std::round(logical * scale);
  return v <= 0 ? 0u : static_cast<std::uint32_t>(v);
}

// The rectangle is half-open: a 1920x1080 monitor at (0,0) contains (1919,0) but not (1920,0). The
// widening to 64 bits keeps position plus size from overflowing.
bool contains(const shell::Monitor& m, PhysicalPosition p) {
  return p.x >= m.position.x && p.y >= m.position.y &&
         p.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
         p.y < m.position.y + static_cast<std::int64_t>(m.size.height);
}

// The checks a real decoder makes first: the PNG signature and a non-empty
// IHDR chunk.
Status check_png(const std::vector<std::uint8_t>& png) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes cover the signature, the first chunk's length and type, and the width and height read
  // below, so every index used afterwards is in range.
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()))
    return fail("the tray icon is not a PNG image");
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
  };
  // The first chunk must have the 13-byte length that the PNG standard gives IHDR, and its type
  // must read IHDR.
  if (be32(8) != 13 || png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R')
    return fail("the tray icon's PNG image has no IHDR header");
  // Bytes 16 and 20 hold the IHDR width and height. Either one being zero is refused.
  if (be32(16) == 0 || be32(20) == 0) return fail("the tray icon's PNG image is empty");
  return ok_status();
}

// The folder under which this process's apps get their default data folders.
// It goes when the process exits normally; a forked child that exits does not
// take its parent's folder with it.
std::filesystem::path process_data_root() {
  // The pid of the process that first asks for the root. The exit handler compares against it, so
  // a forked child skips the removal.
  static const pid_t owner = ::getpid();
  // Never destroyed: the exit handler below still needs it.
  static const std::filesystem::path* root = [] {
    // Deliberately leaked so that the exit handler can still read it after static destructors have
    // run.
    auto* path = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("ov-headless-" + std::to_string(owner)));
    // Registered once, with the first call. Removal errors go into ec and are ignored, so exit
    // never throws.
    std::atexit([] {
      if (::getpid() != owner) return;
      std::error_code ec;
      std::filesystem::remove_all(*root, ec);
    });
    return path;
  }();
  return *root;
}

std::filesystem::path default_data_dir() {
  static std::atomic<unsigned> counter{0};
  // Each call hands out the next numbered subfolder (0, 1, 2, ...), so apps built in one process
  // never share a folder. Nothing is created here: data_dir creates it on first use.
  return process_data_root() / std::to_string(counter++);
}

}  // namespace

// ---- PendingCall ------------------------------------------------------------

bool PendingCall::answered() const {
  // Answers only whether the responder has run, not whether it succeeded.
  std::lock_guard lock(shared_->mutex);
  return shared_->answer.has_value();
}

std::optional<Result<Json>> PendingCall::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  // Returns the answer or, on timeout, an empty optional. The predicate guards against spurious
  // wakeups.
  shared_->cv.wait_for(lock, test::bound(timeout), [&] { return shared_->answer.has_value(); });
  return shared_->answer;
}

std::optional<Result<Json>> PendingCall::peek() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->answer;
}

std::uint64_t PendingCall::answer_order() const {
  std::lock_guard lock(shared_->mutex);
  // The number the responder stamped when this call was answered. A single counter spans all
  // calls, so comparing two calls shows which was answered first.
  return shared_->order;
}

// ---- HeadlessWindow ---------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessApp& app, shell::WindowConfig config)
    : app_(app), config_(std::move(config)) {
  const auto& monitors = app_.options_.monitors;
  // The constructor sizes the window with the primary monitor's scale (or 1.0 with no monitors),
  // whereas set_size uses the scale of the monitor the window currently sits on.
  double s = monitors.empty() ? 1.0 : monitors[app_.options_.primary_monitor].scale_factor;
  size_ = {to_physical(config_.inner_size.width, s), to_physical(config_.inner_size.height, s)};
  if (!monitors.empty()) {
    const auto& m = monitors[app_.options_.primary_monitor];
    if (config_.centered) {
      // Centres within the work area. A 1920-wide work area at x 0 and an 800-pixel window give x
      // 560, and a window larger than the work area ends up left of or above it.
      position_ = {m.work_area_position.x + (static_cast<std::int32_t>(m.work_area_size.width) -
                                             static_cast<std::int32_t>(size_.width)) /
                                                2,
                   m.work_area_position.y + (static_cast<std::int32_t>(m.work_area_size.height) -
                                             static_cast<std::int32_t>(size_.height)) /
                                                2};
    } else {
      position_ = m.work_area_position;
    }
  }
  visible_ = config_.visible;
  // A hidden window never starts out focused.
  focused_ = config_.visible && config_.focused;
}

Status HeadlessWindow::begin(const char* operation) const {
  // Every mutating window operation goes through here. It records the operation name before it
  // checks for an injected failure, so even a failed call appears in operations().
  app_.check_main(operation, config_.label);
  std::lock_guard lock(mutex_);
  operations_.emplace_back(operation);
  auto it = failures_.find(operation);
  // An injected failure from fail_next fires once and is then removed, so the next call with the
  // same name succeeds.
  if (it != failures_.end()) {
    std::string error = std::move(it->second);
    failures_.erase(it);
    return fail(std::move(error));
  }
  return ok_status();
}

Status HeadlessWindow::show() {
  OV_TRY_STATUS(begin("show"));
  std::lock_guard lock(mutex_);
  // Showing does not give focus, and only set_focus does that.
  visible_ = true;
  return ok_status();
}

Status HeadlessWindow::hide() {
  OV_TRY_STATUS(begin("hide"));
  std::lock_guard lock(mutex_);
  visible_ = false;
  // A hidden window loses focus. Showing it again does not bring the focus back.
  focused_ = false;
  return ok_status();
}

Status HeadlessWindow::unminimize() {
  OV_TRY_STATUS(begin("unminimize"));
  std::lock_guard lock(mutex_);
  minimized_ = false;
  return ok_status();
}

Status HeadlessWindow::set_focus() {
  OV_TRY_STATUS(begin("set_focus"));
  // One window holds the focus at a time.
  std::lock_guard windows(app_.windows_mutex_);
  for (auto& w : app_.windows_) {
    std::lock_guard lock(w->mutex_);
    w->focused_ = (w.get() == this);
  }
  return ok_status();
}

Result<bool> HeadlessWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

Result<PhysicalSize> HeadlessWindow::outer_size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

Result<PhysicalPosition> HeadlessWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

Status HeadlessWindow::set_position(PhysicalPosition position) {
  OV_TRY_STATUS(begin("set_position"));
  std::lock_guard lock(mutex_);
  position_ = position;
  return ok_status();
}

Status HeadlessWindow::set_size(shell::LogicalSize inner) {
  OV_TRY_STATUS(begin("set_size"));
  // scale() goes through current_monitor, which locks mutex_ itself, so the scale is read before
  // the lock is taken here.
  double s = scale();
  std::lock_guard lock(mutex_);
  size_ = {to_physical(inner.width, s), to_physical(inner.height, s)};
  return ok_status();
}

double HeadlessWindow::scale() const {
  // A window with no monitors, or a failed lookup, uses scale 1.0.
  auto m = current_monitor();
  return (m.ok() && m.value()) ? m.value()->scale_factor : 1.0;
}

Result<double> HeadlessWindow::scale_factor() const { return scale(); }

Result<std::optional<shell::Monitor>> HeadlessWindow::current_monitor() const {
  const auto& monitors = app_.options_.monitors;
  if (monitors.empty()) return std::optional<shell::Monitor>();
  // The monitor is chosen by the window's centre. A window at (1800,0) of size 400x300 has its
  // centre at (2000,150), which lands on a monitor starting at x 1920.
  PhysicalPosition centre;
  {
    std::lock_guard lock(mutex_);
    centre = {position_.x + static_cast<std::int32_t>(size_.width / 2),
              position_.y + static_cast<std::int32_t>(size_.height / 2)};
  }
  for (const auto& m : monitors)
    if (contains(m, centre)) return std::optional<shell::Monitor>(m);
  // When the centre lies on no monitor, the primary monitor is returned instead of nothing.
  return std::optional<shell::Monitor>(monitors[app_.options_.primary_monitor]);
}

Result<std::optional<shell::Monitor>> HeadlessWindow::primary_monitor() const {
  const auto& monitors = app_.options_.monitors;
  if (monitors.empty()) return std::optional<shell::Monitor>();
  return std::optional<shell::Monitor>(monitors[app_.options_.primary_monitor]);
}

Result<std::vector<shell::Monitor>> HeadlessWindow::available_monitors() const {
  return app_.options_.monitors;
}

Status HeadlessWindow::set_init_script(std::size_t index, shell::InitScript script) {
  OV_TRY_STATUS(begin("set_init_script"));
  std::lock_guard lock(mutex_);
  // An out-of-range index fails and leaves the scripts unchanged, since this only replaces
  // existing scripts.
  if (index >= config_.init_scripts.size())
    return fail("window '" + config_.label + "' has no init script " + std::to_string(index));
  config_.init_scripts[index] = std::move(script);
  return ok_status();
}

shell::PermissionHookStatus HeadlessWindow::set_permission_handler(
    shell::PermissionHandler handler) {
  // This does not go through begin, so it is not logged in operations() and fail_next cannot
  // affect it. Its one-shot failure comes from fail_next_permission_hook instead.
  app_.check_main("set_permission_handler", config_.label);
  std::lock_guard lock(mutex_);
  // A pending injected failure is consumed and the new handler is not installed.
  if (auto failure = std::exchange(permission_hook_failure_, std::nullopt)) {
    return Err<shell::PermissionHookError>{std::move(*failure)};
  }
  permission_handler_ = std::move(handler);
  return {};
}

void HeadlessWindow::fail_next_permission_hook(shell::PermissionHookError error) {
  std::lock_guard lock(mutex_);
  permission_hook_failure_ = std::move(error);
}

bool HeadlessWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool HeadlessWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}
bool HeadlessWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
PhysicalPosition HeadlessWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}
PhysicalSize HeadlessWindow::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}
void HeadlessWindow::minimize() {
  std::lock_guard lock(mutex_);
  minimized_ = true;
  focused_ = false;
}
std::vector<std::string> HeadlessWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}
void HeadlessWindow::fail_next(std::string operation, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[std::move(operation)] = std::move(error);
}
bool HeadlessWindow::has_permission_handler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(permission_handler_);
}
shell::PermissionDecision HeadlessWindow::request_permission(
    const shell::PermissionRequest& request) {
  // The handler is copied under the lock and called without it, so the handler can call back into
  // this window.
  shell::PermissionHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = permission_handler_;
  }
  if (!handler) return shell::PermissionDecision::default_handling;
  // The time is taken before the handler runs, so the recorded allowance dates from the request
  // rather than from the decision.
  const auto now = shell::ActivationClock::now();
  const shell::PermissionDecision decision = handler(request);
  if (decision == shell::PermissionDecision::allow) {
    std::lock_guard lock(capture_mutex_);
    // Only an allow decision is recorded. Deny and default leave captures_ untouched.
    captures_.allowed(request.kinds, now);
  }
  return decision;
}
bool HeadlessWindow::capture_started(shell::PermissionKind kind, const std::string& url,
                                     bool user_initiated) {
  shell::PermissionHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = permission_handler_;
  }
  // Without a handler every capture may start.
  if (!handler) return true;
  std::lock_guard lock(capture_mutex_);
  // capture_mutex_ stays held while may_start runs, including any call it makes to the handler,
  // but mutex_ is free.
  return captures_.may_start(kind, shell::ActivationClock::now(), [&] {
    return handler({{kind}, url, user_initiated});
  });
}
void HeadlessWindow::new_document() {
  std::lock_guard lock(capture_mutex_);
  // Tells the capture tracker that a new document was loaded.
  captures_.new_document();
}
std::vector<EmittedEvent> HeadlessWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
void HeadlessWindow::record_event(EmittedEvent event) {
  std::lock_guard lock(mutex_);
  // Each window keeps its own log of the app events delivered to it, for tests to read.
  events_.push_back(std::move(event));
}

// ---- HeadlessTray -----------------------------------------------------------

Status HeadlessTray::set_tooltip(std::string_view text) {
  std::lock_guard lock(mutex_);
  tooltip_ = std::string(text);
  // Counts every write, including writes that repeat the current text.
  ++tooltip_writes_;
  return ok_status();
}
std::string HeadlessTray::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}
std::size_t HeadlessTray::tooltip_writes() const {
  std::lock_guard lock(mutex_);
  return tooltip_writes_;
}
std::size_t HeadlessTray::menu_openings() const {
  std::lock_guard lock(mutex_);
  return menu_openings_;
}
bool HeadlessTray::shown_to_user() const {
  std::lock_guard lock(mutex_);
  return shown_to_user_;
}
void HeadlessTray::set_shown_to_user(bool shown) {
  {
    std::lock_guard lock(mutex_);
    // Only a real change goes on to fire the callback.
    if (shown_to_user_ == shown) return;
    shown_to_user_ = shown;
  }
  // The callback runs outside the lock, so it can read this tray back.
  if (config_.on_shown_changed) config_.on_shown_changed(shown);
}

// ---- HeadlessApp ------------------------------------------------------------

HeadlessApp::HeadlessApp(shell::AppBuilder builder,
                         std::shared_ptr<const config::StartupContext> context, Options options)
    : options_(std::move(options)),
      facilities_(std::move(builder.facilities)),
      invoke_handler_(std::move(builder.invoke_handler)),
      setup_(std::move(builder.setup)),
      on_window_event_(std::move(builder.on_window_event)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      tasks_(std::make_unique<TaskRuntime>(TaskRuntime::Options{.workers = 2})) {
  // An out-of-range primary index falls back to 0. Code that indexes monitors checks for an empty
  // list first.
  if (options_.primary_monitor >= options_.monitors.size()) options_.primary_monitor = 0;
  // An empty data_dir option gives each app its own numbered folder under the process root.
  data_dir_ = options_.data_dir.empty() ? default_data_dir() : options_.data_dir;
  // Each managed-state registration from the builder fills states_ in builder order.
  for (auto& register_state : builder.managed) register_state(states_);
}

HeadlessApp::~HeadlessApp() {
  // Commands, jobs and the managed objects' threads still running use this
  // app: let them end first.
  stop_threads();
}

void HeadlessApp::check_main(std::string_view what, std::string_view label) const {
  // Off-thread calls panic only when strict_main_thread is set, and otherwise pass silently. The
  // main thread is the one that constructed the app.
  if (options_.strict_main_thread && !on_main_thread())
    panic("window operation " + std::string(what) + " on '" + std::string(label) +
          "' called off the main thread");
}

Result<shell::Window*> HeadlessApp::create_window(const shell::WindowConfig& config) {
  check_main("create_window", config.label);
  if (config.proxy) {
    const auto& p = *config.proxy;
    // Only http and socks5 proxies with a host are accepted, and this is checked before any window
    // exists.
    if (p.scheme != "http" && p.scheme != "socks5")
      return fail("unsupported proxy scheme '" + p.scheme + "'");
    if (p.host.empty()) return fail("the proxy has no host");
  }
  std::lock_guard lock(windows_mutex_);
  // Only open windows are searched, so the label of a closed window can be used again.
  for (const auto& w : windows_)
    if (w->label() == config.label)
      return fail("a window labelled '" + config.label + "' already exists");
  windows_.push_back(std::make_unique<HeadlessWindow>(*this, config));
  HeadlessWindow* created = windows_.back().get();
  // A window that starts focused takes the focus from every other window.
  if (created->focused_) {
    for (auto& w : windows_)
      if (w.get() != created) w->focused_ = false;
  }
  return static_cast<shell::Window*>(created);
}

shell::Window* HeadlessApp::window(std::string_view label) { return headless_window(label); }

HeadlessWindow* HeadlessApp::headless_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

const HeadlessWindow* HeadlessApp::closed_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : closed_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  // Closed windows are left out. closed_window looks them up.
  for (const auto& w : windows_) labels.push_back(w->label());
  return labels;
}

Status HeadlessApp::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(windows_mutex_);
    // Every open window logs the event, and then listeners are notified once.
    for (auto& w : windows_) w->record_event({std::string(event), payload});
  }
  notify_listeners(event, payload);
  return ok_status();
}

Status HeadlessApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(windows_mutex_);
    // Only the window with that label logs the event, yet listeners hear it even when no window
    // matched, and the call still succeeds.
    for (auto& w : windows_)
      if (w->label() == label) w->record_event({std::string(event), payload});
  }
  notify_listeners(event, payload);
  return ok_status();
}

void HeadlessApp::notify_listeners(std::string_view event, const Json& payload) {
  // The handlers are collected under the lock and run after it is released, so a handler may
  // listen, unlisten or emit without deadlocking.
  std::vector<shell::EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.first == event) handlers.push_back(entry.second);
    // The event is logged as native only when at least one listener matched it.
    if (!handlers.empty()) native_events_.push_back({std::string(event), payload});
  }
  for (auto& h : handlers) h(payload);
}

shell::ListenerId HeadlessApp::listen(std::string_view event, shell::EventHandler handler) {
  std::lock_guard lock(mutex_);
  // Ids keep increasing and are never reused. unlisten with an unknown id does nothing.
  shell::ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::string(event), std::move(handler)));
  return id;
}

void HeadlessApp::unlisten(shell::ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void HeadlessApp::page_emit(std::string_view event, const Json& payload) {
  // Events from the page reach native listeners only and are not logged on any window.
  notify_listeners(event, payload);
}

void HeadlessApp::second_start(std::vector<std::string> args, std::string cwd) {
  check_main("second_start", "app");
  for (const auto& facility : facilities_) {
    const auto* single = std::get_if<shell::SingleInstanceSettings>(&facility);
    // Every single-instance facility that has a callback hears about the second start.
    if (single && single->on_second_instance) single->on_second_instance(*this, args, cwd);
  }
}

std::vector<EmittedEvent> HeadlessApp::native_events() const {
  std::lock_guard lock(mutex_);
  return native_events_;
}

Result<shell::Tray*> HeadlessApp::create_tray(shell::TrayConfig config) {
  check_main("create_tray", config.id);
  // The icon is checked before the duplicate-id test, so a bad icon fails even when the id is
  // taken.
  OV_TRY_STATUS(check_png(config.icon_png));
  // The trays share the windows lock.
  std::lock_guard lock(windows_mutex_);
  for (const auto& t : trays_)
    if (t->config().id == config.id)
      return fail("a tray icon with id '" + config.id + "' already exists");
  trays_.push_back(std::make_unique<HeadlessTray>(std::move(config)));
  return static_cast<shell::Tray*>(trays_.back().get());
}

shell::Tray* HeadlessApp::tray(std::string_view id) { return headless_tray(id); }

HeadlessTray* HeadlessApp::headless_tray(std::string_view id) {
  std::lock_guard lock(windows_mutex_);
  for (auto& t : trays_)
    if (t->config().id == id) return t.get();
  return nullptr;
}

void HeadlessApp::tray_icon_event(const shell::TrayIconEvent& event, std::string_view tray_id) {
  check_main("tray_icon_event", tray_id);
  HeadlessTray* t = headless_tray(tray_id);
  // Events for an unknown tray are dropped.
  if (t == nullptr) return;
  // The tray facility opens the menu on release of the right button, and on
  // the left button only when asked to.
  if (event.kind == shell::TrayIconEvent::Kind::click &&
      event.state == shell::TrayIconEvent::State::up && !t->config().menu.empty() &&
      (event.button == shell::TrayIconEvent::Button::right ||
       (event.button == shell::TrayIconEvent::Button::left && t->config().menu_on_left_click))) {
    std::lock_guard lock(t->mutex_);
    ++t->menu_openings_;
  }
  // The icon callback fires for every event, whether or not the menu opened.
  if (t->config().on_icon_event) t->config().on_icon_event(event);
}

void HeadlessApp::tray_menu_select(std::string_view item_id, std::string_view tray_id) {
  check_main("tray_menu_select", tray_id);
  HeadlessTray* t = headless_tray(tray_id);
  if (t == nullptr || !t->config().on_menu_event) return;
  t->config().on_menu_event(std::string(item_id));
}

bool HeadlessApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // While exit is not deliverable (see set_exit_deliverable), the request is refused and nothing
    // is recorded.
    if (!exit_deliverable_) return false;
    // The first code wins. Later calls still return true but keep the earlier code.
    if (!exit_code_) exit_code_ = code;
  }
  // Wakes run so it can return the code.
  main_work_.notify_all();
  return true;
}

void HeadlessApp::restart() {
  std::lock_guard lock(mutex_);
  restart_requested_ = true;
}

void HeadlessApp::cleanup_before_exit() {
  std::lock_guard lock(mutex_);
  cleanup_ran_ = true;
}

void HeadlessApp::run_on_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(work));
  }
  main_work_.notify_all();
}

std::filesystem::path HeadlessApp::data_dir() const {
  std::error_code ec;
  // The folder is created on first use. Errors are ignored, and the path is returned anyway.
  std::filesystem::create_directories(data_dir_, ec);
  return data_dir_;
}

std::filesystem::path HeadlessApp::resource_dir() const { return options_.resource_dir; }
std::vector<std::string> HeadlessApp::args() const { return options_.args; }

Status HeadlessApp::start() {
  check_main("start", "app");
  // start may run only once. A failure from setup is returned to the caller, and the app still
  // counts as started.
  if (started_) return fail("the headless app was already started");
  started_ = true;
  if (!setup_) return ok_status();
  return setup_(*this);
}

int HeadlessApp::run() {
  // A failed setup is fatal in run, unlike in start, which only returns it.
  if (Status s = start(); !s) panic(shell::setup_failed(s.error()));
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      main_work_.wait(lock, [&] { return exit_code_.has_value() || !main_queue_.empty(); });
      // A recorded exit code is checked before queued work, so work still queued at exit never
      // runs.
      if (exit_code_) return *exit_code_;
      work = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    // The work runs without the lock, so it can queue more work or call exit.
    work();
  }
}

std::size_t HeadlessApp::pump() {
  check_main("pump", "app");
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      // The loop drains until the queue is empty, including work that earlier items queued. It
      // returns how many items ran.
      if (main_queue_.empty()) return ran;
      work = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    work();
    ++ran;
  }
}

bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + test::bound(timeout);
  for (;;) {
    pump();
    // done is checked after each drain and before the deadline test, so a condition met at the
    // deadline still counts as success.
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // It waits at most 5 ms, or until work arrives, and then pumps and checks again. This also
    // covers conditions that change without queuing work.
    main_work_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !main_queue_.empty(); });
  }
}

PendingCall HeadlessApp::invoke(std::string_view label, std::string_view command,
                                shell::Payload payload, bool from_window) {
  check_main("invoke", label);
  PendingCall pending;
  // The responder keeps its own reference to the shared state, so it can answer after this
  // PendingCall is gone.
  auto shared = pending.shared_;
  shell::Invocation call;
  call.command = std::string(command);
  call.payload = std::move(payload);
  call.webview_label = std::string(label);
  call.from_window = from_window;
  call.origin = "ovshell://localhost";
  call.responder = shell::Responder([shared](Result<Json> answer) {
    static std::atomic<std::uint64_t> answers{0};
    {
      std::lock_guard lock(shared->mutex);
      shared->answer = std::move(answer);
      // The order comes from one counter shared by all calls, and the first answer gets 1.
      shared->order = ++answers;
    }
    shared->cv.notify_all();
  });
  bool handled = invoke_handler_ ? invoke_handler_(*this, call) : false;
  // A false return from the handler, or having no handler, answers the call with command-not-found
  // at once.
  if (!handled) call.responder.reject(shell::command_not_found(call.command));
  return pending;
}

PendingCall HeadlessApp::invoke_text(std::string_view label, std::string_view command,
                                     std::string_view json_text) {
  auto args = parse_json_bounded(json_text, shell::kMaxPayloadDepth);
  // Malformed JSON is a mistake in the test itself and panics. Any other refusal is treated as the
  // channel rejecting the payload.
  if (!args && args.error() == JsonRefusal::malformed) {
    panic("invoke_text: the test's arguments are not JSON");
  }
  if (!args) {
    // Refused by the channel, as the GTK shell refuses it: nothing is invoked.
    check_main("invoke", label);
    PendingCall pending;
    // The call is answered with the depth error on the spot and the handler never runs.
    pending.shared_->answer = fail(std::string(shell::kPayloadTooDeep));
    return pending;
  }
  return invoke(label, command, std::move(args).value());
}

Result<Json> HeadlessApp::wait_answer(const PendingCall& pending,
                                      std::chrono::milliseconds timeout) {
  pump_until([&] { return pending.answered(); }, timeout);
  auto answer = pending.peek();
  // A call still unanswered when pump_until times out becomes a "no answer" failure.
  if (!answer) return fail("no answer");
  return std::move(*answer);
}

Result<Json> HeadlessApp::call(std::string_view label, std::string_view command,
                               shell::Payload payload, std::chrono::milliseconds timeout) {
  return wait_answer(invoke(label, command, std::move(payload)), timeout);
}

bool HeadlessApp::request_close(std::string_view label) {
  check_main("request_close", label);
  HeadlessWindow* w = headless_window(label);
  if (w == nullptr) return false;
  bool prevent = false;
  // The handler may set prevent through the event to keep the window open.
  shell::WindowEvent event{shell::WindowEvent::Kind::close_requested, &prevent};
  if (on_window_event_) on_window_event_(*this, *w, event);
  if (prevent) return false;
  {
    std::lock_guard lock(windows_mutex_);
    // The window was found under its label just above, so it is still in the list here.
    auto it =
        std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.get() == w; });
    {
      std::lock_guard wl(w->mutex_);
      w->visible_ = false;
      w->focused_ = false;
    }
    // The window moves to closed_ instead of being destroyed, so w stays valid for the destroyed
    // event and for closed_window lookups.
    closed_.push_back(std::move(*it));
    windows_.erase(it);
  }
  shell::WindowEvent destroyed{shell::WindowEvent::Kind::destroyed, nullptr};
  // The destroyed event is sent after the lock is released, so the handler may call back into the
  // app.
  if (on_window_event_) on_window_event_(*this, *w, destroyed);
  return true;
}

void HeadlessApp::send_window_event(std::string_view label, shell::WindowEvent::Kind kind) {
  check_main("send_window_event", label);
  if (kind == shell::WindowEvent::Kind::close_requested) {
    // A close request takes the same path as request_close, including the chance to prevent it.
    request_close(label);
    return;
  }
  HeadlessWindow* w = headless_window(label);
  // With an unknown label or no window-event handler, nothing happens.
  if (w == nullptr || !on_window_event_) return;
  shell::WindowEvent event{kind, nullptr};
  on_window_event_(*this, *w, event);
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}
bool HeadlessApp::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_requested_;
}
bool HeadlessApp::cleanup_ran() const {
  std::lock_guard lock(mutex_);
  return cleanup_ran_;
}
void HeadlessApp::set_exit_deliverable(bool deliverable) {
  std::lock_guard lock(mutex_);
  exit_deliverable_ = deliverable;
}

Result<std::unique_ptr<HeadlessApp>> build_headless_app(
    shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context,
    Options options) {
  // Building the headless app does not fail here. The Result type keeps its signature the same as
  // build_app's.
  return std::make_unique<HeadlessApp>(std::move(builder), std::move(context), std::move(options));
}

Result<std::unique_ptr<shell::App>> build_app(
    shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context) {
  // The generic entry point uses default options: no monitors, no strict main-thread check and a
  // generated data folder.
  OV_TRY(auto app, build_headless_app(std::move(builder), std::move(context), Options{}));
  return std::unique_ptr<shell::App>(std::move(app));
}

}  // namespace ov::headless

// The headless shell: an in-process backend of `platform/shell.h` without a
// display. It keeps every window, tray icon, emitted event and exit request as
// plain records so the core (commands, setup, window events, the desktop
// services) runs and is checked in unit tests.
//
// The thread that builds the app is its main thread. Page commands are
// invoked on it by the test (`invoke`, `call`); work handed over with
// `run_on_main` waits in a queue until the test pumps it (`pump`) or `run`
// loops. Window operations off the main thread are a fatal error unless
// `Options::strict_main_thread` is off. Answers, events and tooltips are
// recorded under a lock, so they may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/user_activation.h"

namespace ov::headless {

using shell::Json;

struct Options {
  // Monitors the windows are placed on; the default is one 1920 x 1080
  // monitor with a 40-pixel panel at the bottom.
  std::vector<shell::Monitor> monitors = {
      shell::Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
  std::size_t primary_monitor = 0;
  // Empty: a folder under the system's temporary folder.
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
  std::vector<std::string> args = {"orvella-desktop"};
  bool strict_main_thread = true;
};

struct EmittedEvent {
  std::string event;
  Json payload;
};

// One page call in flight: the answer arrives through the Responder, at once
// for a synchronous command, later for the others (from a task worker or the
// ordered lane, or from main-thread work the test pumps).
class PendingCall {
 public:
  bool answered() const;
  // Waits for the answer without pumping main-thread work; nullopt when none
  // came within the tests' bound of `timeout` (tests/bound.h; see the test
  // side of HeadlessApp; HeadlessApp::wait_answer pumps meanwhile).
  std::optional<Result<Json>> wait(std::chrono::milliseconds timeout) const;
  std::optional<Result<Json>> peek() const;
  // Where the answer came among every answer of the process (1, 2, ...);
  // 0 while unanswered. Tells the order in which calls were answered.
  std::uint64_t answer_order() const;

 private:
  friend class HeadlessApp;
  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::optional<Result<Json>> answer;
    std::uint64_t order = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class HeadlessApp;

class HeadlessWindow final : public shell::Window {
 public:
  HeadlessWindow(HeadlessApp& app, shell::WindowConfig config);

  // shell::Window
  const std::string& label() const override { return config_.label; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Result<bool> is_visible() const override;
  Result<shell::PhysicalSize> outer_size() const override;
  Result<shell::PhysicalPosition> outer_position() const override;
  Status set_position(shell::PhysicalPosition position) override;
  Status set_size(shell::LogicalSize inner) override;
  Result<double> scale_factor() const override;
  Result<std::optional<shell::Monitor>> current_monitor() const override;
  Result<std::optional<shell::Monitor>> primary_monitor() const override;
  Result<std::vector<shell::Monitor>> available_monitors() const override;
  shell::PermissionHookStatus set_permission_handler(shell::PermissionHandler handler) override;
  Status set_init_script(std::size_t index, shell::InitScript script) override;

  // Test side.
  const shell::WindowConfig& config() const { return config_; }
  bool visible() const;
  bool focused() const;
  bool minimized() const;
  shell::PhysicalPosition position() const;
  shell::PhysicalSize size() const;
  void minimize();  // as the user would
  // Window operations in call order: "show", "hide", "unminimize", "set_focus",
  // "set_position", "set_size".
  std::vector<std::string> operations() const;
  // The next call of `operation` fails with `error` (and changes nothing).
  void fail_next(std::string operation, std::string error);
  // The next `set_permission_handler` fails with `error` and installs nothing.
  void fail_next_permission_hook(shell::PermissionHookError error);
  bool has_permission_handler() const;
  // Asks the installed handler; default handling when there is none. An
  // allowed request covers the next capture start of each of its kinds.
  shell::PermissionDecision request_permission(const shell::PermissionRequest& request);
  // A capture of `kind` started in the window's web view, as WebKitGTK starts
  // one after a grant, also without asking again (a later request of the
  // same document, or one of the next document after a reload): true when
  // it may go on, false when the window stops it. A start no allowed request
  // covers is put to the handler with `url` and `user_initiated`, as the GTK
  // window does (shell::CaptureGate); without a handler nothing is stopped.
  bool capture_started(shell::PermissionKind kind, const std::string& url, bool user_initiated);
  // A new document in the window's web view.
  void new_document();
  std::vector<EmittedEvent> events() const;

 private:
  friend class HeadlessApp;
  Status begin(const char* operation) const;  // main-thread check, failure injection
  void record_event(EmittedEvent event);
  double scale() const;

  HeadlessApp& app_;
  shell::WindowConfig config_;  // init scripts may be replaced
  mutable std::mutex mutex_;
  bool visible_ = false;
  bool focused_ = false;
  bool minimized_ = false;
  shell::PhysicalPosition position_;
  shell::PhysicalSize size_;
  mutable std::vector<std::string> operations_;
  mutable std::map<std::string, std::string> failures_;
  shell::PermissionHandler permission_handler_;
  std::optional<shell::PermissionHookError> permission_hook_failure_;
  std::mutex capture_mutex_;  // over captures_, never held with mutex_
  shell::CaptureGate captures_;
  std::vector<EmittedEvent> events_;
};

class HeadlessTray final : public shell::Tray {
 public:
  explicit HeadlessTray(shell::TrayConfig config)
      : config_(std::move(config)), tooltip_(config_.tooltip) {}
  Status set_tooltip(std::string_view text) override;
  bool shown_to_user() const override;

  const shell::TrayConfig& config() const { return config_; }
  // As a tray host appears (true, the default) or goes away (false); a
  // change is reported to `on_shown_changed` at once. Main thread.
  void set_shown_to_user(bool shown);
  std::string tooltip() const;
  std::size_t tooltip_writes() const;  // set_tooltip calls so far
  std::size_t menu_openings() const;

 private:
  friend class HeadlessApp;
  shell::TrayConfig config_;
  mutable std::mutex mutex_;
  std::string tooltip_;
  std::size_t tooltip_writes_ = 0;
  std::size_t menu_openings_ = 0;
  bool shown_to_user_ = true;
};

class HeadlessApp final : public shell::App {
 public:
  HeadlessApp(shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context,
              Options options);
  ~HeadlessApp() override;

  // shell::App
  Result<shell::Window*> create_window(const shell::WindowConfig& config) override;
  shell::Window* window(std::string_view label) override;
  std::vector<std::string> window_labels() const override;
  Status emit(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  shell::ListenerId listen(std::string_view event, shell::EventHandler handler) override;
  void unlisten(shell::ListenerId id) override;
  Result<shell::Tray*> create_tray(shell::TrayConfig config) override;
  shell::Tray* tray(std::string_view id) override;
  bool exit(int code) override;
  void restart() override;
  void cleanup_before_exit() override;
  void run_on_main(std::function<void()> work) override;
  TaskRuntime& tasks() override { return *tasks_; }
  std::filesystem::path data_dir() const override;
  std::filesystem::path resource_dir() const override;
  std::vector<std::string> args() const override;
  // Runs the setup step (a failure is fatal: "Failed to setup app: ..."),
  // then pumps main-thread work until `exit`; returns the exit code.
  int run() override;

  // ---- Test side --------------------------------------------------------
  // Every `timeout` here is a bound of the tests (tests/bound.h): it is
  // scaled with the sanitizer build and the machine, and a test waits for
  // the state it names, never for the time.
  // Runs the setup step once, as the event loop does when it is ready.
  Status start();
  // Runs the main-thread work queued so far (and what it queues); returns
  // how many items ran.
  std::size_t pump();
  // Pumps until `done` holds or `timeout` passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // A page call from the web view `label`, as the command channel delivers it.
  PendingCall invoke(std::string_view label, std::string_view command, shell::Payload payload,
                     bool from_window = true);
  // The same with the arguments given as JSON text, parsed as the channel does
  // (arguments nested deeper than `shell::kMaxPayloadDepth` are refused with
  // `shell::kPayloadTooDeep` and nothing is invoked).
  PendingCall invoke_text(std::string_view label, std::string_view command,
                          std::string_view json_text);
  // Pumps main-thread work until `pending` is answered or `timeout` passes;
  // its answer, or the error "no answer".
  Result<Json> wait_answer(const PendingCall& pending,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // invoke + wait (pumping main-thread work meanwhile); a call without an
  // answer within `timeout` yields the error "no answer".
  Result<Json> call(std::string_view label, std::string_view command,
                    shell::Payload payload = Json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Window events as the user causes them. A close request that the hook does
  // not prevent closes the window; returns whether it was closed.
  bool request_close(std::string_view label);
  void send_window_event(std::string_view label, shell::WindowEvent::Kind kind);

  // The tray as the user uses it.
  void tray_icon_event(const shell::TrayIconEvent& event, std::string_view tray_id = "main");
  void tray_menu_select(std::string_view item_id, std::string_view tray_id = "main");

  // An event a page emits (reaches the native listeners).
  void page_emit(std::string_view event, const Json& payload);
  // A second start of the client handing its command line over: the
  // single-instance facility's callback runs with `args` and `cwd`.
  void second_start(std::vector<std::string> args, std::string cwd = "/");

  HeadlessWindow* headless_window(std::string_view label);
  HeadlessTray* headless_tray(std::string_view id = "main");
  // Events that native listeners received, in order.
  std::vector<EmittedEvent> native_events() const;
  // Closed windows keep their records here.
  const HeadlessWindow* closed_window(std::string_view label) const;

  std::optional<int> exit_code() const;
  bool restart_requested() const;
  bool cleanup_ran() const;
  // When false, `exit` reports that the request cannot be delivered.
  void set_exit_deliverable(bool deliverable);

  const std::vector<shell::Facility>& facilities() const { return facilities_; }
  const std::shared_ptr<const config::StartupContext>& context() const { return context_; }
  const Options& options() const { return options_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  std::thread::id main_thread() const { return main_thread_; }

 private:
  friend class HeadlessWindow;
  void check_main(std::string_view what, std::string_view label) const;
  void notify_listeners(std::string_view event, const Json& payload);

  Options options_;
  std::vector<shell::Facility> facilities_;
  shell::InvokeHandler invoke_handler_;
  shell::SetupStep setup_;
  shell::WindowEventHook on_window_event_;
  std::shared_ptr<const config::StartupContext> context_;
  std::thread::id main_thread_;
  std::unique_ptr<TaskRuntime> tasks_;  // its own, drained when the app goes away
  std::filesystem::path data_dir_;
  bool started_ = false;

  // Windows and trays are created and removed on the main thread; their
  // records are read from other threads only through their own locks.
  mutable std::mutex windows_mutex_;
  std::vector<std::unique_ptr<HeadlessWindow>> windows_;  // creation order
  std::vector<std::unique_ptr<HeadlessWindow>> closed_;
  std::vector<std::unique_ptr<HeadlessTray>> trays_;

  mutable std::mutex mutex_;  // everything below
  std::condition_variable main_work_;
  std::deque<std::function<void()>> main_queue_;
  std::map<shell::ListenerId, std::pair<std::string, shell::EventHandler>> listeners_;
  shell::ListenerId next_listener_ = 1;
  std::vector<EmittedEvent> native_events_;
  std::optional<int> exit_code_;
  bool restart_requested_ = false;
  bool cleanup_ran_ = false;
  bool exit_deliverable_ = true;
};

// The backend builder (same shape as every backend's).
Result<std::unique_ptr<shell::App>> build_app(
    shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context);
// For tests that want the concrete type and their own options.
Result<std::unique_ptr<HeadlessApp>> build_headless_app(
    shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context = nullptr,
    Options options = {});

}  // namespace ov::headless

// Shared declarations of the GTK backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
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
#include "platform/window_state/window_state.h"

namespace ov::config {
struct StartupContext;
}

namespace ov::gtk {

using shell::Json;

// The script world of the shell's transport, and its message handler's name.
inline constexpr const char* kIpcWorld = "ovshell-ipc";
inline constexpr const char* kIpcHandler = "ovshell";

class GtkShellApp;
class SingleInstance;

// Runs `work` on the main thread: at once when called there while the loop
// runs, otherwise from the main loop.
void invoke_on_main(std::function<void()> work);

// With OVSHELL_STARTUP_TRACE set: one line "ovshell-trace: <who> <what> <ns>"
// on the standard error, <ns> being CLOCK_MONOTONIC (for the start-up
// benchmark).
bool startup_trace_enabled();
void note_startup_stage(std::string_view who, std::string_view what);

class GtkShellWindow final : public shell::Window {
 public:
  GtkShellWindow(GtkShellApp& app, shell::WindowConfig config);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  // Creates the window and, unless it waits for its first show
  // (`WindowConfig::web_view_on_first_show`), its web view, and starts
  // loading the page; the window is shown afterwards by `present_initially`
  // (after the saved state is applied).
  Status build();
  void present_initially();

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
  shell::PermissionHookStatus set_permission_handler(shell::PermissionHandler handler) override;
  Status set_init_script(std::size_t index, shell::InitScript script) override;
  Result<std::string> title() const override;
  Status set_title(std::string_view title) override;
  Result<shell::PhysicalSize> inner_size() const override;
  Result<shell::PhysicalPosition> inner_position() const override;
  Result<bool> is_maximized() const override;
  Status set_maximized(bool maximized) override;
  Result<bool> is_minimized() const override;
  Result<bool> is_fullscreen() const override;
  Status set_fullscreen(bool fullscreen) override;
  Result<bool> is_decorated() const override;
  Status set_decorations(bool decorated) override;
  Result<bool> is_resizable() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_always_on_top() const override;
  Status close() override;
  Result<std::vector<shell::Monitor>> available_monitors() const override;

  WebKitWebView* web_view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  const shell::WindowConfig& config() const { return config_; }
  bool destroyed() const { return window_ == nullptr; }

  // Hands an event to the page API of the main frame (only while the page is
  // on the shell's own origin).
  void deliver_event(const std::string& script);

  // Whether the download of `uri` that the web view started may be saved:
  // the window saves files, the download follows a navigation of that
  // address that WebKit counted as the user's gesture (a click on a link
  // with a download attribute, say), and the user's own input in this
  // window is recent and not yet taken by another download or an address
  // opened in the browser (one act per input). The refusal's reason
  // otherwise. Takes the input (also when the window saves no files) and
  // the navigation.
  Status take_download(const std::string& uri);

 private:
  Status check_alive() const;
  // Makes the web view (sharing the web process of the application's first
  // one), puts it in the window and starts loading the page; nothing when
  // the window has its web view already.
  Status ensure_web_view();
  // Shows the window (at its last position when it was hidden).
  void reveal();
  void stop_reveal_timer();
  double scale() const;
  void note_user_input();
  // Connects the permission handler's signals: the permission requests and
  // the capture states it watches (see on_capture_state).
  bool connect_permission_signals();
  void schedule_state_save();
  // A resizable window never opens larger than the work area of its monitor,
  // nor sticking out of it: before it is shown its size (the default or the
  // restored one) is cut to that area, and once it is mapped its frame, the
  // window manager's decorations included, is fitted in (its minimum inner
  // size aside).
  void fit_size_before_showing();
  void fit_frame_into_work_area();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_capture_state(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_save_timer(gpointer self);
  static gboolean on_reveal_timer(gpointer self);

  GtkShellApp& app_;
  const shell::WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Between the window and the web view of a window the user cannot resize:
  // holds the inner size (see window.cpp).
  GtkWidget* sizer_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The configuration's init scripts as added to `content_`, in order (owned).
  std::vector<WebKitUserScript*> init_scripts_;
  shell::PermissionHandler permission_handler_;
  gulong permission_signal_ = 0;  // connected with the first handler
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  bool focused_ = false;
  std::optional<shell::PhysicalPosition> last_position_;
  std::optional<shell::PhysicalSize> last_size_;
  // Configure events after a map in which the frame is still checked: a
  // window manager reports its decorations only once it has framed the window.
  int frame_checks_ = 0;
  guint save_timer_ = 0;
  // Shown while its web view was still to be made: the window appears when
  // the page has loaded, or when the timer below ends first.
  bool reveal_on_load_ = false;
  guint reveal_timer_ = 0;
  // The user's own input in this window (window.cpp says what counts).
  shell::UserActivation activation_;
  // The address of the last navigation WebKit counted as the user's gesture
  // (see take_download).
  std::optional<std::string> gesture_navigation_;
  // The handler's decisions on capture, and the web view's capture states
  // as last seen: microphone, camera, display.
  shell::CaptureGate captures_;
  WebKitMediaCaptureState capture_states_[3] = {WEBKIT_MEDIA_CAPTURE_STATE_NONE,
                                                WEBKIT_MEDIA_CAPTURE_STATE_NONE,
                                                WEBKIT_MEDIA_CAPTURE_STATE_NONE};
  // A capture the window stopped, until its state is NONE.
  bool stopping_[3] = {false, false, false};
};

class GtkShellApp final : public shell::App {
 public:
  GtkShellApp(shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context,
              std::vector<std::string> args, std::unique_ptr<SingleInstance> instance);
  ~GtkShellApp() override;

  Status init();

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
  void cleanup_before_exit() override;
  void restart() override;
  void run_on_main(std::function<void()> work) override;
  std::filesystem::path data_dir() const override;
  std::filesystem::path resource_dir() const override;
  std::vector<std::string> args() const override { return args_; }
  int run() override;

  // ---- Used by the windows, the tray and the scheme handler.
  void dispatch(shell::Invocation call);
  void window_event(GtkShellWindow& window, const shell::WindowEvent& event);
  void window_destroyed(GtkShellWindow& window);
  void save_window_state(GtkShellWindow& window, bool now);
  const config::StartupContext& context() const { return *context_; }
  WebKitWebContext* web_context() const { return web_context_; }
  const std::vector<std::string>& page_api_sources() const { return page_api_; }
  bool trace_startup() const { return trace_startup_; }
  GtkShellWindow* gtk_window_by_label(std::string_view label);
  // The window that shows `view`, or null (a hand-off view, say).
  GtkShellWindow* gtk_window_of_view(WebKitWebView* view);
  // The web view whose web process every new web view shares: the first
  // window's that has one (null before the first).
  WebKitWebView* shared_web_view() const;
  std::weak_ptr<GtkShellApp*> weak_self() const { return self_; }
  // A button or key press of the user in any window. Each one lets one
  // address go to the user's browser: `take_user_input` is true once for it.
  void note_user_input() { ++user_inputs_; }
  bool take_user_input() {
    if (used_input_ == user_inputs_) return false;
    used_input_ = user_inputs_;
    return true;
  }

 private:
  static gboolean on_setup(gpointer self);
  // Once a minute: hands the C library's free heap pages back to the system
  // (on a worker, never on the main loop; see app.cpp).
  static gboolean on_return_free_memory(gpointer self);
  void notify_native(const std::string& event, const Json& payload);
  void deliver(const std::string& event, const Json& payload, const std::string* only_label);
  void save_all_window_state();
  // Writes the window state file on a blocking thread (one write at a time;
  // a request during a write writes once more after it), so the main loop
  // never waits for the disk (a save flushes the file and its folder).
  void write_window_state_soon();
  void report_window_state_save(const Status& saved);

  shell::AppBuilder builder_;
  std::shared_ptr<const config::StartupContext> context_;
  std::vector<std::string> args_;
  std::unique_ptr<SingleInstance> instance_;
  std::shared_ptr<GtkShellApp*> self_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::string> page_api_;
  std::filesystem::path data_dir_;
  std::filesystem::path resource_dir_;
  std::filesystem::path executable_;  // the program's path when it started
  // Shared with the blocking thread of a write in flight.
  std::shared_ptr<window_state::WindowStateStore> window_state_;
  bool window_state_writing_ = false;  // main thread only, as the three below
  bool window_state_again_ = false;
  // The cause last said of the window-state file while saves fail; whether
  // its load found something in its place that is no file (said then).
  std::optional<std::string> window_state_trouble_;
  bool window_state_unusable_ = false;
  bool trace_startup_ = false;
  std::uint64_t user_inputs_ = 0;  // main thread only, as the two below
  std::uint64_t used_input_ = 0;

  std::vector<std::unique_ptr<GtkShellWindow>> windows_;  // creation order, main thread only
  std::vector<std::unique_ptr<GtkShellWindow>> closed_;   // freed after the current event
  std::map<std::string, std::unique_ptr<shell::Tray>, std::less<>> trays_;

  mutable std::mutex listeners_mutex_;
  std::map<shell::ListenerId, std::pair<std::string, shell::EventHandler>> listeners_;
  shell::ListenerId next_listener_ = 1;

  std::atomic<int> exit_code_{0};
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  bool cleaned_up_ = false;
};

}  // namespace ov::gtk

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/common/panic.h"
#include "config/startup_context.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/internal.h"
#include "platform/gtk/scheme.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/tray.h"
#include "platform/plugins/origin.h"
#include "platform/plugins/plugins.h"

namespace ov::gtk {
namespace {

gboolean run_closure(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  return g_get_home_dir();
}

// The script that hands one event to the page API through the transport.
std::string event_script(std::string_view event, const Json& payload) {
  Json message = Json::object();
  message["event"] = event;
  message["payload"] = payload;
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string literal = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  return "globalThis.__ovshellTransport&&globalThis.__ovshellTransport.deliver(" + literal + ")";
}

// A second process that handed its command line over (or found it too large
// to hand over, and said so): nothing else to do.
class HandedOverApp final : public shell::App {
 public:
  Result<shell::Window*> create_window(const shell::WindowConfig&) override {
    return fail("the command line was handed to the running instance");
  }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() const override { return {}; }
  Status emit(std::string_view, const Json&) override { return {}; }
  Status emit_to(std::string_view, std::string_view, const Json&) override { return {}; }
  shell::ListenerId listen(std::string_view, shell::EventHandler) override { return 0; }
  void unlisten(shell::ListenerId) override {}
  Result<shell::Tray*> create_tray(shell::TrayConfig) override {
    return fail("the command line was handed to the running instance");
  }
  shell::Tray* tray(std::string_view) override { return nullptr; }
  bool exit(int) override { return true; }
  void restart() override {}
  void run_on_main(std::function<void()>) override {}
  std::filesystem::path data_dir() const override { return {}; }
  std::filesystem::path resource_dir() const override { return {}; }
  std::vector<std::string> args() const override { return process_args(); }
  int run() override { return 0; }
};

// Why the folder cannot keep files, when it cannot: it cannot be made or
// written (`full` false), or its file system has no room left (`full`).
struct FolderTrouble {
  std::string text;
  bool full = false;
};
std::optional<FolderTrouble> folder_trouble(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return FolderTrouble{ec.message()};
  if (::access(folder.c_str(), W_OK) != 0) return FolderTrouble{std::strerror(errno)};
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) == 0 && st.f_bavail == 0)
    return FolderTrouble{std::strerror(ENOSPC), true};
  return std::nullopt;
}

// Why no display opened, naming what GDK was given: the X display of
// DISPLAY, and the Wayland display of WAYLAND_DISPLAY when GDK_BACKEND lets
// GDK try one.
std::string no_display_error() {
  auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  const std::string x = variable("DISPLAY");
  const std::string wayland = variable("WAYLAND_DISPLAY");
  const std::string backends = variable("GDK_BACKEND");
  std::string text(shell::kNoDisplay);
  if (x.empty()) {
    text += ": DISPLAY is not set";
  } else {
    text += " '" + x + "' of DISPLAY: no X server answers there (DISPLAY may be unset or wrong)";
  }
  if (!wayland.empty()) {
    const bool tried = backends.empty() || backends.find('*') != std::string::npos ||
                       backends.find("wayland") != std::string::npos;
    text += tried ? "; the Wayland display '" + wayland + "' of WAYLAND_DISPLAY did not open either"
                  : "; the Wayland display '" + wayland +
                        "' is not tried (GDK_BACKEND=" + backends + ")";
  }
  return text;
}

}  // namespace

bool startup_trace_enabled() {
  static const bool enabled = std::getenv("OVSHELL_STARTUP_TRACE") != nullptr;
  return enabled;
}

void note_startup_stage(std::string_view who, std::string_view what) {
  if (!startup_trace_enabled()) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "ovshell-trace: %.*s %.*s %llu\n", static_cast<int>(who.size()), who.data(),
               static_cast<int>(what.size()), what.data(),
               static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
                   static_cast<unsigned long long>(ts.tv_nsec));
}

void invoke_on_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_closure,
                             new std::function<void()>(std::move(work)), free_closure);
}

GtkShellApp::GtkShellApp(shell::AppBuilder builder,
                         std::shared_ptr<const config::StartupContext> context,
                         std::vector<std::string> args, std::unique_ptr<SingleInstance> instance)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      args_(std::move(args)),
      instance_(std::move(instance)),
      self_(std::make_shared<GtkShellApp*>(this)),
      main_thread_(std::this_thread::get_id()) {}

GtkShellApp::~GtkShellApp() {
  // The managed objects' threads use this app. The task runtime is the
  // process's (another app may follow in a test): a program that also ends
  // the runtime's work calls `stop_threads` before.
  states_.stop_all();
  self_.reset();
  trays_.clear();
  // Each window disconnects its handlers before it destroys its widgets.
  windows_.clear();
  closed_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Status GtkShellApp::init() {
  const config::StartupContext& ctx = *context_;
  trace_startup_ = startup_trace_enabled();

  std::filesystem::path data_home = env_path("XDG_DATA_HOME");
  if (data_home.empty()) data_home = home_dir() / ".local" / "share";
  data_dir_ = data_home / ctx.config.identifier;
  std::filesystem::path cache_home = env_path("XDG_CACHE_HOME");
  if (cache_home.empty()) cache_home = home_dir() / ".cache";

  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  resource_dir_ = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  // By path, not /proc/self/exe: after an update swapped the install folder,
  // this path holds the new program while the running one is gone.
  if (!ec) executable_ = exe;

  // Website data (local storage, IndexedDB, cookies) persists in the client
  // data folder; the HTTP cache lives in the user's cache folder. A folder
  // that cannot take it is said once here (WebKit itself says nothing when
  // its stores cannot be written), and the pages then keep their storage in
  // memory for the run.
  const std::filesystem::path web_data = data_dir_ / "webview";
  const std::optional<FolderTrouble> web_trouble = folder_trouble(web_data);
  WebKitWebsiteDataManager* data = nullptr;
  if (web_trouble && !web_trouble->full) {
    std::fprintf(stderr,
                 "web storage not kept: %s: %s; the pages' storage lasts until the client quits\n",
                 web_data.c_str(), web_trouble->text.c_str());
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    if (web_trouble) {
      std::fprintf(stderr, "web storage not saved: %s: %s\n", web_data.c_str(),
                   web_trouble->text.c_str());
    }
    data = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory",
        (cache_home / ctx.config.identifier / "webview").c_str(), nullptr);
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string scheme(plugins::kShellScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  register_asset_scheme(web_context_, context_);
  // JavaScriptCore may register its fatal-signal handlers with the context
  // (WebKitGTK 2.50 does so once the first page starts loading, see
  // GtkShellWindow::on_load_changed).
  keep_fatal_signals_on_alternate_stack();
  watch_downloads(*this);
  note_startup_stage("shell", "web-context");

  if (ctx.config.global_page_api) {
    for (const auto& script : ctx.page_api_scripts) page_api_.emplace_back(script.source);
  }

  // Every window carries every size of the program icon; the window manager
  // and the task switcher pick the one they show.
  GList* icons = nullptr;
  for (const config::RgbaImage& image : ctx.window_icons) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
      continue;
    }
    GBytes* bytes = g_bytes_new_static(image.rgba.data(), image.rgba.size());
    icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(image.width),
                                                           static_cast<int>(image.height),
                                                           static_cast<int>(image.width * 4)));
    g_bytes_unref(bytes);
  }
  if (icons != nullptr) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }

  for (const auto& facility : builder_.facilities) {
    if (const auto* ws = std::get_if<shell::WindowStateSettings>(&facility)) {
      window_state_ =
          std::make_shared<window_state::WindowStateStore>(data_dir_ / ws->filename, ws->flags);
      if (auto loaded = window_state_->load(); !loaded) {
        std::fprintf(stderr, "window state not restored: %s\n", loaded.error().c_str());
        // Something in the file's place that is no file, or a folder that
        // cannot hold it: saves fail for the same cause, which is said once.
        struct stat st {};
        const int found = ::lstat(window_state_->file().c_str(), &st);
        if ((found == 0 && !S_ISREG(st.st_mode)) || (found != 0 && errno != ENOENT))
          window_state_unusable_ = true;
      }
    }
  }

  for (auto& manage : builder_.managed) manage(states_);
  builder_.managed.clear();
  plugins::install_facilities(*this, builder_.facilities, ctx);

  if (instance_) {
    instance_->start_listening(
        [weak = weak_self(), this](std::vector<std::string> args, std::string cwd) {
          if (weak.expired()) return;
          for (const auto& facility : builder_.facilities) {
            if (const auto* si = std::get_if<shell::SingleInstanceSettings>(&facility)) {
              if (si->on_second_instance) si->on_second_instance(*this, args, cwd);
            }
          }
        });
  }
  return {};
}

// ---- Windows -----------------------------------------------------------------

Result<shell::Window*> GtkShellApp::create_window(const shell::WindowConfig& config) {
  if (std::this_thread::get_id() != main_thread_) {
    panic("create_window called off the main thread for window " + config.label);
  }
  if (config.label.empty()) return fail("a window needs a label");
  if (gtk_window_by_label(config.label) != nullptr) {
    return fail("a window with the label `" + config.label + "` already exists");
  }
  if (config.proxy) {
    const auto& proxy = *config.proxy;
    if (proxy.scheme != "http" && proxy.scheme != "socks5") {
      return fail("unsupported proxy scheme `" + proxy.scheme + "`: use http or socks5");
    }
    if (proxy.host.empty() || proxy.port == 0) return fail("the proxy needs a host and a port");
    std::string host = proxy.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string uri = proxy.scheme + "://" + host + ":" + std::to_string(proxy.port);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(web_context_), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
  }

  auto window = std::make_unique<GtkShellWindow>(*this, config);
  OV_TRY_STATUS(window->build());
  GtkShellWindow* raw = window.get();
  windows_.push_back(std::move(window));
  if (window_state_) window_state_->restore(*raw);
  raw->present_initially();
  return static_cast<shell::Window*>(raw);
}

GtkShellWindow* GtkShellApp::gtk_window_of_view(WebKitWebView* view) {
  for (const auto& w : windows_) {
    if (w->web_view() == view && !w->destroyed()) return w.get();
  }
  return nullptr;
}

GtkShellWindow* GtkShellApp::gtk_window_by_label(std::string_view label) {
  for (const auto& w : windows_) {
    if (w->label() == label && !w->destroyed()) return w.get();
  }
  return nullptr;
}

shell::Window* GtkShellApp::window(std::string_view label) { return gtk_window_by_label(label); }

std::vector<std::string> GtkShellApp::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_) {
    if (!w->destroyed()) labels.push_back(w->label());
  }
  return labels;
}

void GtkShellApp::window_event(GtkShellWindow& window, const shell::WindowEvent& event) {
  if (builder_.on_window_event) builder_.on_window_event(*this, window, event);
}

WebKitWebView* GtkShellApp::shared_web_view() const {
  // Every web view shares the first one's web process.
  for (const auto& w : windows_) {
    if (!w->destroyed() && w->web_view() != nullptr) return w->web_view();
  }
  return nullptr;
}

void GtkShellApp::window_destroyed(GtkShellWindow& window) {
  page_listeners_.clear(window.label());
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == &window) {
      closed_.push_back(std::move(*it));
      windows_.erase(it);
      break;
    }
  }
  // The object is inside its own signal handler now; free it afterwards.
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto weak = static_cast<std::weak_ptr<GtkShellApp*>*>(self);
        if (auto app = weak->lock()) (*app)->closed_.clear();
        delete weak;
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<GtkShellApp*>(self_));
}

void GtkShellApp::save_window_state(GtkShellWindow& window, bool now) {
  if (!window_state_) return;
  window_state_->capture(window);
  if (now) write_window_state_soon();
}

void GtkShellApp::write_window_state_soon() {
  if (window_state_writing_) {
    window_state_again_ = true;
    return;
  }
  window_state_writing_ = true;
  const bool spawned = tasks().spawn_blocking([store = window_state_, weak = weak_self()] {
    Status saved = store->save();
    invoke_on_main([weak, saved = std::move(saved)] {
      auto app = weak.lock();
      if (!app) return;
      (*app)->report_window_state_save(saved);
      (*app)->window_state_writing_ = false;
      if (std::exchange((*app)->window_state_again_, false)) (*app)->write_window_state_soon();
    });
  });
  if (!spawned) window_state_writing_ = false;
}

void GtkShellApp::save_all_window_state() {
  if (!window_state_) return;
  for (const auto& w : windows_) {
    if (!w->destroyed()) window_state_->capture(*w);
  }
  report_window_state_save(window_state_->save());
}

void GtkShellApp::report_window_state_save(const Status& saved) {
  // Saves follow every move and resize: a folder that cannot take the file
  // is said once per cause, not at each of them.
  if (saved) {
    window_state_trouble_.reset();
    return;
  }
  if (window_state_unusable_ || window_state_trouble_ == saved.error()) return;
  window_state_trouble_ = saved.error();
  std::fprintf(stderr, "window state not saved: %s\n", saved.error().c_str());
}

// ---- Page calls --------------------------------------------------------------

void GtkShellApp::dispatch(shell::Invocation call) {
  if (plugins::handle_plugin_call(*this, call, *context_)) return;
  // The client's own commands serve the pages of its own origin only.
  if (!plugins::is_own_origin(call.origin)) {
    call.responder.reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  if (builder_.invoke_handler && builder_.invoke_handler(*this, call)) return;
  call.responder.reject(shell::command_not_found(call.command));
}

// ---- Events ------------------------------------------------------------------

void GtkShellApp::notify_native(const std::string& event, const Json& payload) {
  std::vector<shell::EventHandler> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  for (auto& handler : handlers) handler(payload);
}

void GtkShellApp::deliver(const std::string& event, const Json& payload,
                          const std::string* only_label) {
  std::string script;
  for (const auto& w : windows_) {
    if (w->destroyed()) continue;
    if (only_label != nullptr && w->label() != *only_label) continue;
    if (!page_listeners_.listening(w->label(), event)) continue;
    if (script.empty()) script = event_script(event, payload);
    w->deliver_event(script);
  }
}

Status GtkShellApp::emit(std::string_view event, const Json& payload) {
  invoke_on_main([weak = weak_self(), event = std::string(event), payload]() {
    auto self = weak.lock();
    if (!self) return;
    (*self)->notify_native(event, payload);
    (*self)->deliver(event, payload, nullptr);
  });
  return {};
}

Status GtkShellApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  invoke_on_main(
      [weak = weak_self(), label = std::string(label), event = std::string(event), payload]() {
        auto self = weak.lock();
        if (!self) return;
        (*self)->notify_native(event, payload);
        (*self)->deliver(event, payload, &label);
      });
  return {};
}

shell::ListenerId GtkShellApp::listen(std::string_view event, shell::EventHandler handler) {
  std::lock_guard lock(listeners_mutex_);
  shell::ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::string(event), std::move(handler)));
  return id;
}

void GtkShellApp::unlisten(shell::ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

// ---- Tray --------------------------------------------------------------------

Result<shell::Tray*> GtkShellApp::create_tray(shell::TrayConfig config) {
  if (trays_.count(config.id) != 0) {
    return fail("a tray icon with the id `" + config.id + "` already exists");
  }
  std::string id = config.id;
  OV_TRY(auto tray, make_tray(*this, std::move(config)));
  shell::Tray* raw = tray.get();
  trays_.emplace(std::move(id), std::move(tray));
  return raw;
}

shell::Tray* GtkShellApp::tray(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

// ---- Loop ----------------------------------------------------------------------

gboolean GtkShellApp::on_setup(gpointer self_ptr) {
  auto* self = static_cast<GtkShellApp*>(self_ptr);
  note_startup_stage("shell", "setup");
  if (self->builder_.setup) {
    Status status = self->builder_.setup(*self);
    if (!status) panic(shell::setup_failed(status.error()));
  }
  note_startup_stage("shell", "setup-done");
  return G_SOURCE_REMOVE;
}

// glibc raises its mapping threshold (up to 32 MiB) each time a mapped
// chunk is freed, and the trim threshold with it. From the speech engine's
// first clip on, its buffers of about a megabyte then come from the heap of
// the thread that runs the clip, not from a mapping of their own; freed,
// they stay in the top of that heap: malloc_trim does not shrink the top of
// a thread's heap, and the raised trim threshold keeps free() from doing
// so. As clips land on more threads' heaps, each keeps its megabyte
// (measured in the soak's mixed loop: from its minute 4 to 12, two threads'
// heaps went from 20 KB resident to 1,036 KB and the client grew 2.4 MB,
// while under heaptrack its live blocks grew 11 KB a minute). Fixing both
// thresholds at glibc's starting values keeps them there: a block of 128
// KiB or more is mapped and unmapped, and a heap's top over 128 KiB goes
// back on free() (the same eight minutes: 0.2 MB).
static void fix_allocator_thresholds() {
#if defined(__GLIBC__)
  constexpr int kThreshold = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, kThreshold);
#endif
}

// glibc's allocator gives memory back to the system only from the top of a
// heap: the pages of chunks freed below a chunk still in use stay with the
// process. The main thread's heap is where GTK, the web views' messages and
// the store's replies come and go, and a page's steady traffic of commands
// leaves it more such pages with the hours (measured: half an hour of the
// page's vault rounds alone grew the client 61 KB a minute; after twelve
// minutes of them, one malloc_trim gave back 1.6 MB, all of it that heap's).
// So once a minute a worker calls malloc_trim, which gives back every whole
// free page of every heap; it takes each heap's lock for the walk (1 to 5 ms
// measured, under load, for the client's few megabytes). Other C libraries
// return memory by themselves.
gboolean GtkShellApp::on_return_free_memory(gpointer self_ptr) {
#if defined(__GLIBC__)
  auto* self = static_cast<GtkShellApp*>(self_ptr);
  self->tasks().spawn([] { malloc_trim(0); });
#else
  (void)self_ptr;
#endif
  return G_SOURCE_CONTINUE;
}

int GtkShellApp::run() {
  loop_running_ = true;
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_setup, this, nullptr);
  const guint trim =
      g_timeout_add_seconds_full(G_PRIORITY_LOW, 60, on_return_free_memory, this, nullptr);
  gtk_main();
  g_source_remove(trim);
  loop_running_ = false;
  loop_ended_ = true;
  return exit_code_;
}

bool GtkShellApp::exit(int code) {
  if (loop_ended_) return false;
  // Always from the loop, never inside the caller: the clean-up takes the
  // tray down, and the caller may be the tray's own menu handler.
  run_on_main([weak = weak_self(), code]() {
    auto self = weak.lock();
    if (!self || (*self)->loop_ended_) return;
    (*self)->exit_code_ = code;
    (*self)->cleanup_before_exit();
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  return true;
}

void GtkShellApp::cleanup_before_exit() {
  if (cleaned_up_) return;
  cleaned_up_ = true;
  save_all_window_state();
  trays_.clear();
  if (instance_) instance_->release();
}

void GtkShellApp::restart() {
  run_on_main([weak = weak_self()]() {
    auto self = weak.lock();
    if (!self) return;
    (*self)->cleanup_before_exit();
    std::vector<std::string> args = (*self)->args_;
    if (args.empty()) args.push_back("orvella-desktop");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // As at exit, nothing of this process stays open in the next one
    // (WebKit leaves some files open without close-on-exec).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const auto& program = (*self)->executable_;
    ::execv(program.empty() ? "/proc/self/exe" : program.c_str(), argv.data());
    panic(std::string("cannot restart the client: ") + std::strerror(errno));
  });
}

void GtkShellApp::run_on_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(work)),
                  free_closure);
}

std::filesystem::path GtkShellApp::data_dir() const {
  std::error_code ec;
  std::filesystem::create_directories(data_dir_, ec);
  return data_dir_;
}

std::filesystem::path GtkShellApp::resource_dir() const { return resource_dir_; }

// ---- Building ----------------------------------------------------------------------

Result<std::unique_ptr<shell::App>> build_app(
    shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context) {
  if (!context) return fail("the shell needs the start-up record");
  note_startup_stage("shell", "build");
  std::vector<std::string> args = process_args();

  std::unique_ptr<SingleInstance> instance;
  for (const auto& facility : builder.facilities) {
    if (std::holds_alternative<shell::SingleInstanceSettings>(facility)) {
      auto taken = SingleInstance::acquire(context->config.identifier, args);
      if (taken.handed_over || taken.refused) {
        return std::unique_ptr<shell::App>(new HandedOverApp());
      }
      instance = std::move(taken.instance);
    }
  }

  fix_allocator_thresholds();
  if (!gtk_init_check(nullptr, nullptr)) return fail(no_display_error());
  note_startup_stage("shell", "display");
  auto app = std::make_unique<GtkShellApp>(std::move(builder), std::move(context), std::move(args),
                                           std::move(instance));
  OV_TRY_STATUS(app->init());
  note_startup_stage("shell", "built");
  return std::unique_ptr<shell::App>(std::move(app));
}

void evaluate_script_for_testing(shell::App& app, std::string_view label, std::string script,
                                 std::function<void(Result<std::string>)> done) {
  auto* shell_app = dynamic_cast<GtkShellApp*>(&app);
  GtkShellWindow* window = shell_app != nullptr ? shell_app->gtk_window_by_label(label) : nullptr;
  if (window == nullptr) {
    done(fail("no such window"));
    return;
  }
  if (window->web_view() == nullptr) {
    done(fail("the window has no page yet"));
    return;
  }
  std::string wrapped = "const ovTestResult = await (async () => {" + script +
                        "\n})(); return JSON.stringify(ovTestResult === undefined ? null : "
                        "ovTestResult);";
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      window->web_view(), wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr,
      nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> cb(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "evaluation failed";
          g_clear_error(&error);
          (*cb)(fail(text));
          return;
        }
        std::string out;
        if (jsc_value_is_string(value)) {
          char* s = jsc_value_to_string(value);
          out = s;
          g_free(s);
        } else {
          out = "undefined";
        }
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

}  // namespace ov::gtk

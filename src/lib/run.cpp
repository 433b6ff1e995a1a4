#include "src/lib/run.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/common/panic.h"
#include "config/asset_table.h"
#include "config/startup_context.h"
#include "platform/credential_store.h"
#include "src/lib/commands/dispatcher.h"
#include "src/lib/native_thread.h"
#include "src/lib/services/bridge_text.h"
#include "src/lib/services/call_notification.h"
#include "src/lib/services/deep_links.h"
#include "src/lib/services/home_folder.h"
#include "src/lib/services/message_notification.h"
#include "src/lib/services/pending_update.h"
#include "src/lib/services/process_end.h"
#include "src/lib/services/session.h"
#include "src/lib/services/unread.h"
#include "src/lib/session_seed.h"
#include "src/lib/setup.h"
#include "src/lib/startup_steps.h"
#include "src/telegram/telegram_state.h"
#include "src/voice_transcription/voice_transcription.h"

namespace ov {
namespace {

// The folder of the running executable: the resource folder.
std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// The user database's home folder of the user running the client.
std::optional<std::string> database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

// HOME as src/lib/services/home_folder.h says. False: the client cannot
// start (the line written).
bool settle_home_folder() {
  const char* raw = std::getenv("HOME");
  if (raw == nullptr || raw[0] == '/') return true;
  HomeSetting setting = home_setting(raw, database_home(), ::getuid());
  if (setting.refused) {
    std::fprintf(stderr, "%s%s\n", kRunFailed, setting.line.value_or("").c_str());
    return false;
  }
  if (setting.home) ::setenv("HOME", setting.home->c_str(), 1);
  if (setting.line) std::fprintf(stderr, "%s\n", setting.line->c_str());
  return true;
}

template <class T>
void manage_default(shell::AppBuilder& builder) {
  builder.manage<T>([] { return std::make_unique<T>(); });
}

}  // namespace

std::string build_bridge_text() { return bridge_text(read_session_seed()); }

std::function<std::string()> start_bridge_text() {
  std::shared_ptr<SessionSeedRead> read = SessionSeedRead::start(&read_session_seed);
  return [read] {
    return bridge_text(bounded_session_seed(
        *read, [] { return platform::credential_store().waiting_for_user(); }));
  };
}

void register_managed_state(shell::AppBuilder& builder) {
  manage_default<Unread>(builder);
  manage_default<PendingUpdate>(builder);
  manage_default<PendingDeepLinks>(builder);
  manage_default<DesktopMessageNotification>(builder);
  manage_default<DesktopMessageNotificationWatchdog>(builder);
  manage_default<DesktopCallNotification>(builder);
  manage_default<telegram::TelegramState>(builder);
  builder.manage<voice::VoiceTranscriptionState>(
      [] { return std::make_unique<voice::VoiceTranscriptionState>(&executable_dir); });
}

shell::AppBuilder make_app_builder(std::string bridge_text) {
  return make_app_builder([text = std::move(bridge_text)] { return text; });
}

shell::AppBuilder make_app_builder(std::function<std::string()> bridge_text) {
  shell::AppBuilder builder;
  // The single instance comes first, so a second start hands over and ends
  // before any other facility starts.
  builder.facilities.emplace_back(shell::SingleInstanceSettings{&on_second_instance});
  builder.facilities.emplace_back(shell::WindowStateSettings{".window-state.json", 63});
  builder.facilities.emplace_back(shell::NotificationSettings{});
  builder.facilities.emplace_back(shell::AutostartSettings{});
  builder.facilities.emplace_back(shell::DeepLinkSettings{});
  builder.facilities.emplace_back(shell::UpdaterSettings{});

  register_managed_state(builder);

  builder.invoke_handler = &commands::invoke_handler;
  builder.setup = [bridge = std::move(bridge_text)](shell::App& app) -> Status {
    Status status = setup(app, bridge());
    if (!status) panic(shell::setup_failed(status.error()));
    return status;
  };
  builder.on_window_event = &on_window_event;
  return builder;
}

void apply_context_settings(shell::AppBuilder& builder, const config::StartupContext& context) {
  const auto& plugins = context.config.plugins;
  for (auto& facility : builder.facilities) {
    if (auto* deep_link = std::get_if<shell::DeepLinkSettings>(&facility)) {
      deep_link->schemes.clear();
      auto schemes = plugins.find("deep-link");
      if (schemes != plugins.end() && schemes->contains("desktop") &&
          (*schemes)["desktop"].contains("schemes")) {
        for (const auto& s : (*schemes)["desktop"]["schemes"])
          if (s.is_string()) deep_link->schemes.push_back(s.get<std::string>());
      }
    } else if (auto* updater = std::get_if<shell::UpdaterSettings>(&facility)) {
      auto settings = plugins.find("updater");
      updater->settings =
          settings != plugins.end() ? shell::Json(*settings) : shell::Json::object();
    }
  }
}

std::shared_ptr<const config::StartupContext> build_startup_context() {
  return on_configuration_thread<std::shared_ptr<const config::StartupContext>>([] {
    return std::make_shared<const config::StartupContext>(
        config::generated_context(config::embedded_assets()));
  });
}

namespace {

// Builds the application into `app` and runs its loop; the loop's exit code.
int build_and_run(const BuildApp& build_app, std::unique_ptr<shell::App>& app) {
  // The stored session is read from the credential store (a round trip to
  // its service) while the display opens and the web context is made; the
  // main window, built in setup, is the first to need it.
  shell::AppBuilder builder = make_app_builder(start_bridge_text());
  std::shared_ptr<const config::StartupContext> context = build_startup_context();
  apply_context_settings(builder, *context);
  auto built = build_app(std::move(builder), std::move(context));
  if (!built && shell::is_no_display(built.error())) {
    // The user's session, not a fault of the client: one line, no panic.
    std::fprintf(stderr, "%s%s\n", kRunFailed, built.error().c_str());
    return kNoDisplayExit;
  }
  if (!built) panic(kRunFailed + built.error());
  app = std::move(built).value();
  return app->run();
}

}  // namespace

int run_app(const BuildApp& build_app) {
  std::unique_ptr<shell::App> app;
  const int code = build_and_run(build_app, app);
  if (app) finish_queued_commands(*app);
  return code;
}

void run(const BuildApp& build_app) {
  install_fatal_handlers();
  // Before any thread starts: setenv is not safe beside readers.
  if (!settle_home_folder()) {
    std::fflush(nullptr);
    std::_Exit(kNoHomeExit);
  }
  std::unique_ptr<shell::App> app;
  const int code = build_and_run(build_app, app);
  // The app is never taken down: its threads end with the process.
  if (app) end_process(*app, code);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ov

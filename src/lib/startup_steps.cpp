// Placeholder bodies of the start-up steps whose services have not landed
// yet. Each keeps its place in setup's order; replace it with the service's
// call when the service lands.
#include "src/lib/startup_steps.h"

#include <memory>

#include "src/lib/native_thread.h"
#include "src/lib/services/crash_journal.h"
#include "src/lib/services/deep_links.h"
#include "src/lib/services/message_watchdog.h"
#include "src/lib/setup.h"

namespace ov {

void queue_start_up_deep_links(shell::App& app) {
  queue_deep_links(app.state<PendingDeepLinks>(), app.args());
}

void prepare_crash_journal(shell::App& app) { crash::prepare_crash_journal(app.data_dir()); }

void install_panic_hook() { crash::install_panic_hook(); }

Status install_media_permission_hook(shell::Window&) { return ok_status(); }

Status start_message_notification_watchdog(shell::App& app) {
  constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;
  auto thread = NativeThread::start(kMessageWatchdogThreadName, kDefaultThreadStack,
                                    [&app] { message_notification_watchdog(app); });
  if (!thread) return fail("cannot start message notification watchdog: " + thread.error());
  // The thread runs for the life of the process; only a test's app, going
  // away, stops it and waits for it here.
  auto handle = std::make_shared<NativeThread>(std::move(thread).value());
  app.state<DesktopMessageNotificationWatchdog>().adopt_thread([handle] { handle->join(); });
  return ok_status();
}

void on_deep_link_open_url(shell::App& app, const shell::Json& payload) {
  if (auto urls = deep_link_event_urls(payload)) handle_deep_link_urls(app, *urls);
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) {
  // Whatever the second start carried, the running client comes forward.
  show_main_window(app);
}

}  // namespace ov

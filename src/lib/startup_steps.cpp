// The start-up steps setup runs in its fixed order, and the single-instance
// callback: each is a thin call into the service that owns the work.
#include "src/lib/startup_steps.h"

#include <cstdio>
#include <memory>

#include "platform/plugins/facilities.h"
#include "src/lib/native_thread.h"
#include "src/lib/services/crash_journal.h"
#include "src/lib/services/deep_links.h"
#include "src/lib/services/message_watchdog.h"
#include "src/lib/services/update.h"
#include "src/lib/setup.h"

namespace ov {

void queue_start_up_deep_links(shell::App& app) {
  queue_deep_links(app.state<PendingDeepLinks>(), app.args());
}

void prepare_crash_journal(shell::App& app) { crash::prepare_crash_journal(app.data_dir()); }

void install_panic_hook() { crash::install_panic_hook(); }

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

void remove_update_leftovers(shell::App& app) { clean_up_update_leftovers(app); }

void on_deep_link_open_url(shell::App& app, const shell::Json& payload) {
  if (auto urls = deep_link_event_urls(payload)) handle_deep_link_urls(app, *urls);
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string) {
  // A command line larger than a person starts is not looked at at all.
  if (Status taken = check_hand_off(args); !taken) {
    std::fprintf(stderr, "%s\n", taken.error().c_str());
    return;
  }
  // The deep-link facility looks first: a start by exactly one link of our
  // schemes becomes its current link and its event, whose listener delivers
  // the route at once. Then every argument that is a deep link is delivered
  // directly, and the main window comes forward whatever the start carried.
  // A single link therefore arrives twice, under two ids; the page takes
  // both navigations to the same route.
  (void)plugins::deep_link_handle_cli(app, args);
  handle_deep_link_urls(app, args);
}

}  // namespace ov

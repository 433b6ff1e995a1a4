// A child for the TDLib fatal-error test: starts as the client does (fatal
// handlers, crash journal, panic hook), loads the build's real TDLib through
// the runtime (which registers the log message callback), empties TDLib's log
// stream as every create does, and then calls td_receive from two threads at
// once until TDLib stops the process with a fatal error of its own.
//   ov_tdlib_fatal_child <data dir> <resource dir>
#include <cstdio>
#include <thread>

#include "base/common/panic.h"
#include "src/lib/services/crash_journal.h"
#include "src/telegram/tdjson_runtime.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ov::install_fatal_handlers();
  ov::crash::prepare_crash_journal(argv[1]);
  ov::crash::install_panic_hook();

  ov::telegram::TelegramState state;
  auto library = ov::telegram::load_tdjson_runtime(state, argv[2]);
  if (!library) {
    std::fprintf(stderr, "load: %s\n", library.error().c_str());
    return 3;
  }
  const auto& td = **library;
  (void)ov::telegram::td_execute_json(
      td, R"({"@type":"setLogStream","log_stream":{"@type":"logStreamEmpty"}})");
  (void)ov::telegram::td_execute_json(
      td, R"({"@type":"setLogVerbosityLevel","new_verbosity_level":0})");

  // One thread waits in td_receive; the other enters it again and again.
  std::thread waiting([&] {
    ov::set_current_thread_name("ov-tdlib-receive");
    for (;;) (void)td.receive(10.0);
  });
  for (;;) (void)td.receive(0.0);
}

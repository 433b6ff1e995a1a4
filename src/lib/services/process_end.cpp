#include "src/lib/services/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace ov {

void finish_queued_commands(shell::App& app) {
  const std::size_t unfinished =
      app.tasks().finish_ordered(std::chrono::steady_clock::now() + kQueuedCommandsWait);
  if (unfinished == 0) return;
  std::fprintf(stderr, "the client ends with %zu page commands unfinished after %lld s\n",
               unfinished, static_cast<long long>(kQueuedCommandsWait.count()));
}

void end_process(shell::App& app, int code) {
  finish_queued_commands(app);
  std::fflush(nullptr);
  std::_Exit(code);
}

void restart_client(shell::App& app) {
  finish_queued_commands(app);
  app.restart();
}

}  // namespace ov

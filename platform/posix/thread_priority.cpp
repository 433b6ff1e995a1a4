#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ov::platform {

bool lower_current_thread_priority() {
  // On Linux a nice value belongs to one thread: PRIO_PROCESS with a thread id
  // reads and sets that thread alone, and clone copies it into new threads.
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return false;
  constexpr int kSteps = 10;
  constexpr int kLowest = 19;
  const int lowered = std::min(current + kSteps, kLowest);
  return lowered == current || ::setpriority(PRIO_PROCESS, self, lowered) == 0;
}

}  // namespace ov::platform

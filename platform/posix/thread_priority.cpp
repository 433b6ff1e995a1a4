#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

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

unsigned usable_processors() {
  // A set as large as the kernel's CPU numbers go; a machine with more than
  // the 1,024 of cpu_set_t is asked with a larger one.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = ::sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const bool too_small = rc != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (count > 0) return static_cast<unsigned>(count);
    if (!too_small) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace ov::platform

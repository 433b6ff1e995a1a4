#include "platform/thread_priority.h"

#include <windows.h>

#include <bit>

namespace ov::platform {

bool lower_current_thread_priority() {
  // A thread's priority is its own on Windows; threads it starts begin at
  // normal priority.
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

unsigned usable_processors() {
  // The process's affinity within its processor group.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1u;
}

}  // namespace ov::platform

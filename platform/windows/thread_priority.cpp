#include "platform/thread_priority.h"

#include <windows.h>

namespace ov::platform {

bool lower_current_thread_priority() {
  // A thread's priority is its own on Windows; threads it starts begin at
  // normal priority.
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

}  // namespace ov::platform

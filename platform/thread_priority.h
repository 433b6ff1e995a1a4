// Scheduling priority of the calling thread, for long computations that must
// not take the processors from the window's thread (speech transcription).
#pragma once

namespace ov::platform {

// Puts the calling thread below the normal priority (on this port: ten nice
// steps down, at most to the lowest; on Windows: below normal). Threads it
// starts afterwards inherit the lower priority on this port. An unprivileged
// thread cannot climb back, so call it on a thread of its own that ends with
// the work. Returns false when the system refused; the thread then runs on at
// its old priority.
bool lower_current_thread_priority();

}  // namespace ov::platform

// Scheduling of long computations that must not take the processors from the
// window's thread (speech transcription): the calling thread's priority, and
// how many processors the process may run on.
#pragma once

namespace ov::platform {

// Puts the calling thread below the normal priority (on this port: ten nice
// steps down, at most to the lowest; on Windows: below normal). Threads it
// starts afterwards inherit the lower priority on this port. An unprivileged
// thread cannot climb back, so call it on a thread of its own that ends with
// the work. Returns false when the system refused; the thread then runs on at
// its old priority.
bool lower_current_thread_priority();

// The processors this process may run on, at least 1: its affinity (a
// `taskset`, a container's CPU set), not the machine's count, which
// std::thread::hardware_concurrency reports. More computing threads than
// this only take turns, and threads that spin at a barrier for a peer that
// is not running waste the peer's time too.
unsigned usable_processors();

}  // namespace ov::platform

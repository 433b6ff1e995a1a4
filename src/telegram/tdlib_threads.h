// The threads TDLib starts for a client, and whether they have started.
//
// TDLib 1.8.67 gives a client, at the first request it is sent, a scheduler
// group of its own: four threads, started by that `td_send` and named as the
// thread that called it (a new thread starts with its creator's name, and
// TDLib does not rename its own). When the last client of a group has
// closed, `td_receive` retires the group at once: it stops the threads,
// drops whatever still waits in their queues and checks that no actor of the
// group is left. As a client that was given its parameters closes, TDLib
// hands some twenty actors that close its databases to one of those threads
// (the group's garbage collector). A thread that has not yet entered its
// loop when the group retires never takes them, and the check aborts the
// whole process ("ObjectPool.h:191 [&storage_count_.load() == 0] 18").
// So on a machine slow to run new threads, a page that closed a client soon
// after its first request lost the client. A thread that has once waited
// for work in its loop takes everything sent to it before it stops.
//
// `telegram_close` (clients.h) therefore holds the close until every thread
// that TDLib started with the client's first request waits for events
// (blocked in `epoll_wait`, as an idle scheduler thread is) or is gone. To
// know those threads, `telegram_send` sends a client's first request with
// its own thread named kTdlibThreadName, so TDLib's new threads bear that
// name, and notes the ones that appeared. A client closed before any request
// went to it has no such threads and needs no hold: its close starts a TDLib
// that was never given its parameters, which hands nothing to other threads
// as it closes.
//
// Linux: the threads are read from /proc/self/task.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace ov::telegram {

// Thread ids (Linux's, as pid_t holds them), ascending.
using ThreadId = int;
using ThreadIds = std::vector<ThreadId>;

// The name TDLib's threads get.
inline constexpr std::string_view kTdlibThreadName = "ov-tdlib";

// Runs `first_send` (the td_send of a client's first request) with the
// calling thread named kTdlibThreadName, then gives the calling thread its
// name back; gives the threads that appeared with that name meanwhile: those
// TDLib started. None when the calling thread could not be renamed.
ThreadIds threads_started_by(const std::function<void()>& first_send);

// Whether the thread of this process waits for events (it is blocked in an
// epoll wait) or has ended. Where the kernel does not say which call a
// thread is blocked in, a thread that sleeps counts as waiting.
bool thread_waits_for_events(ThreadId thread);

}  // namespace ov::telegram

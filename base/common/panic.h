// Fatal internal errors ("panics"). A panic runs the current process-wide panic
// hook and then ends the process at once with abort(): no unwinding, no
// clean-up, no normal exit code. Uncaught exceptions and fatal signals take the
// same road.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace ov {

struct PanicInfo {
  std::string_view thread_name;  // "<unnamed>" when the thread has none
  std::string_view file;
  unsigned line = 0;
  unsigned column = 0;
  std::string_view message;
  // True for a fatal signal: the hook runs in signal context and may only use
  // async-signal-safe calls (write(2) on a prepared descriptor).
  bool from_signal = false;
};

// A hook must not panic itself; a panic inside a hook aborts at once.
using PanicHook = void (*)(const PanicInfo&);

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Replaces the hook; returns the previous one. The default hook writes
// "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n" to stderr.
PanicHook set_panic_hook(PanicHook hook);
PanicHook default_panic_hook();

// Installs std::terminate and fatal-signal handlers that route through the hook,
// and gives the calling (main) thread its alternate signal stack. Called once
// by `run` before anything else.
void install_fatal_handlers();

// Adds SA_ONSTACK to the action of each fatal signal that lacks it, in place:
// the handler, its mask and its other flags stay as they are. A library that
// registers a fatal-signal handler of its own after `install_fatal_handlers`
// (JavaScriptCore does, for SIGSEGV and SIGBUS, when the web view first
// needs it; it handles its own faults and passes every other one on to the
// handler it found, ours) would otherwise run it on the faulting stack, and a
// stack overflow would then end the process before any handler ran. The GTK
// backend calls it once the web context exists and as pages load, which is
// when JavaScriptCore registers. Does nothing for a signal left to its
// default action or ignored.
void keep_fatal_signals_on_alternate_stack();

// Gives the calling thread an alternate signal stack of its own, on which the
// fatal-signal handler runs: without one, a thread that overflowed its stack
// dies at the handler's first instruction, before the panic hook could say
// where. Every thread the client starts calls it first thing (NativeThread
// and the task runtime's threads do it themselves); the stack is freed when
// the thread ends. Does nothing when the thread already has one (its own, or
// a sanitizer runtime's).
void install_signal_stack();

// The calling thread's name for panic reports (also given to the OS where it can
// hold it). Threads the project starts name themselves first thing.
void set_current_thread_name(std::string_view name);
std::string_view current_thread_name();

}  // namespace ov

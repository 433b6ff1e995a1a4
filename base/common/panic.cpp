#include "base/common/panic.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#if defined(_WIN32)
#include <thread>
#endif

namespace ov {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void default_hook(const PanicInfo& info) {
  if (info.from_signal) {
    write_all(2, "thread '");
    write_all(2, info.thread_name);
    write_all(2, "' received fatal signal: ");
    write_all(2, info.message);
    write_all(2, "\n");
    return;
  }
  std::string line;
  line.reserve(64 + info.file.size() + info.message.size());
  line += "thread '";
  line += info.thread_name;
  line += "' panicked at ";
  line += info.file;
  line += ':';
  line += std::to_string(info.line);
  line += ':';
  line += std::to_string(info.column);
  line += ":\n";
  line += info.message;
  line += '\n';
  write_all(2, line);
}

std::atomic<PanicHook> g_hook{&default_hook};
std::atomic<int> g_panicking{0};

#if !defined(_WIN32)
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The calling thread's alternate signal stack, with an inaccessible page
// below it, unmapped when the thread ends.
struct SignalStack {
  char* mapping = nullptr;
  std::size_t mapped = 0;
  ~SignalStack() {
    if (mapping == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mapping, mapped);
  }
};
thread_local SignalStack t_signal_stack;
#endif

// Fixed buffer so a name can be read from a signal handler.
thread_local std::array<char, 64> t_name{};
thread_local bool t_named = false;

#if defined(_WIN32)
// Static initialisation runs on the process's first thread.
const std::thread::id g_main_thread = std::this_thread::get_id();
#endif

[[noreturn]] void run_hook_and_abort(const PanicInfo& info) {
  // A second panic (from a hook, or from another thread while one is being
  // reported) does not run the hook again: the process is already going down.
  if (g_panicking.fetch_add(1) == 0) {
    PanicHook hook = g_hook.load();
    if (hook != nullptr) hook(info);
  } else if (!info.from_signal) {
    // Let the first report finish; the first panicking thread aborts shortly.
    for (int i = 0; i < 200; ++i) ::usleep(10000);
  }
  // abort() must not re-enter our SIGABRT handler.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
#ifdef SIGBUS
    case SIGBUS:
      return "SIGBUS";
#endif
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void on_fatal_signal(int sig) {
  PanicInfo info;
  info.thread_name = current_thread_name();
  info.file = "<signal>";
  info.message = signal_name(sig);
  info.from_signal = true;
  if (g_panicking.fetch_add(1) == 0) {
    PanicHook hook = g_hook.load();
    if (hook != nullptr) hook(info);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  std::string message = "uncaught exception";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      message += ": ";
      message += e.what();
    } catch (...) {
    }
  }
  PanicInfo info;
  info.thread_name = current_thread_name();
  info.file = "<terminate>";
  info.message = message;
  run_hook_and_abort(info);
}

}  // namespace

void panic(std::string_view message, std::source_location where) {
  PanicInfo info;
  info.thread_name = current_thread_name();
  info.file = where.file_name();
  info.line = where.line();
  info.column = where.column();
  info.message = message;
  run_hook_and_abort(info);
}

PanicHook set_panic_hook(PanicHook hook) { return g_hook.exchange(hook); }
PanicHook default_panic_hook() { return &default_hook; }

#if defined(_WIN32)
// The C runtime's signals have no alternate stack; a stack overflow there is
// a structured exception, not a signal.
void install_signal_stack() {}
#else
void install_signal_stack() {
  if (t_signal_stack.mapping != nullptr) return;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Room for the handler and the hook (a few kilobytes), whatever the
  // system's minimum for a signal frame is.
  const long minimum = ::sysconf(_SC_SIGSTKSZ);
  std::size_t size = std::max<std::size_t>(64 * 1024, minimum > 0 ? 4 * minimum : 0);
  size = (size + page - 1) / page * page;
  void* mapping = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  auto* base = static_cast<char*>(mapping);
  ::mprotect(base, page, PROT_NONE);  // an overflow of the handler faults here
  stack_t stack{};
  stack.ss_sp = base + page;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size + page);
    return;
  }
  t_signal_stack.mapping = base;
  t_signal_stack.mapped = size + page;
}
#endif

void install_fatal_handlers() {
  install_signal_stack();
  std::set_terminate(&on_terminate);
#if defined(_WIN32)
  // The C runtime's signals; the handler puts the default back itself.
  for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) ::signal(sig, &on_fatal_signal);
#else
  struct sigaction sa {};
  sa.sa_handler = &on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
#endif
}

#if defined(_WIN32)
void keep_fatal_signals_on_alternate_stack() {}
#else
void keep_fatal_signals_on_alternate_stack() {
  for (int sig : kFatalSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_ONSTACK) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 &&
        (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
      continue;
    }
    current.sa_flags |= SA_ONSTACK;
    ::sigaction(sig, &current, nullptr);
  }
}
#endif

void set_current_thread_name(std::string_view name) {
  size_t n = std::min(name.size(), t_name.size() - 1);
  std::memcpy(t_name.data(), name.data(), n);
  t_name[n] = '\0';
  t_named = true;
  std::string os_name(name.substr(0, 15));  // the kernel keeps 15 bytes
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

std::string_view current_thread_name() {
  if (t_named) return std::string_view(t_name.data());
#if defined(_WIN32)
  if (std::this_thread::get_id() == g_main_thread) return "main";
#else
  if (::getpid() == static_cast<pid_t>(::gettid())) return "main";
#endif
  return "<unnamed>";
}

}  // namespace ov

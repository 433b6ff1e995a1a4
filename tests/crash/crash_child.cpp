// A child process for the crash tests: sets up the crash journal as the
// client's start-up does (fatal handlers, journal path, panic hook) and then
// panics, takes a fatal signal, or makes and acknowledges batches until it is
// killed.
//
//   ov_crash_child panic-thread <data dir>         a panic on another thread
//   ov_crash_child panic-holding-lock <data dir>   a panic while holding the journal lock
//   ov_crash_child panic-unprepared <data dir>     hook installed, journal never prepared
//   ov_crash_child panic-no-folder                 no data folder at all
//   ov_crash_child signal <data dir> <name>        SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT
//   ov_crash_child segv <data dir>                 a real invalid memory access
//   ov_crash_child peek-loop <data dir>            journal, peek, acknowledge, forever
//   ov_crash_child overflow <data dir> <thread>    a stack overflow on the main thread, a
//                                                  NativeThread, a task worker or a
//                                                  blocking worker of the task runtime
//   ov_crash_child overflow-under-library <data dir> <kept|left>
//                                                  a library's own SIGSEGV and SIGBUS handler
//                                                  registered after the client's, without
//                                                  SA_ONSTACK, as JavaScriptCore registers it;
//                                                  with "kept" the client then adds SA_ONSTACK in
//                                                  place. The library handles a fault of its own,
//                                                  then the main thread overflows its stack
//   ov_crash_child journal-loop <data dir> <first> append five long lines numbered from
//                                                  <first>, compact, forever
//   ov_crash_child prepare <data dir>              the start-up preparation alone
//   ov_crash_child panic-planted <data dir> <what> start, then put a FIFO ("fifo") or a
//                                                  link to <what> in the journal's place, panic
//
// Before a panic it writes the expected location ("file:line:column") on the
// standard output; peek-loop and journal-loop write one byte there as each
// round begins.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <source_location>
#include <string>
#include <thread>

#include "base/common/panic.h"
#include "base/common/task_runtime.h"
#include "src/lib/native_thread.h"
#include "src/lib/services/crash_batches.h"
#include "src/lib/services/crash_journal.h"
#include "tests/crash/overflow.h"

namespace {

void print_location(const std::source_location& where) {
  std::printf("%s:%u:%u\n", where.file_name(), static_cast<unsigned>(where.line()),
              static_cast<unsigned>(where.column()));
  std::fflush(stdout);
}

void start_up(const std::string& data_dir, bool prepare = true) {
  ov::install_fatal_handlers();
  if (prepare) ov::crash::prepare_crash_journal(data_dir);
  ov::crash::install_panic_hook();
}

int signal_number(const std::string& name) {
  if (name == "SIGSEGV") return SIGSEGV;
  if (name == "SIGBUS") return SIGBUS;
  if (name == "SIGILL") return SIGILL;
  if (name == "SIGFPE") return SIGFPE;
  if (name == "SIGABRT") return SIGABRT;
  return 0;
}

// The journal's content for peek-loop: 20 lines of 8,000 bytes.
void fill_journal(const std::string& data_dir) {
  std::ofstream out(data_dir + "/client_crashes.log", std::ios::binary | std::ios::app);
  const std::string line = "[ovshell panic] @ " + std::string(7982, 'p');
  for (int i = 0; i < 20; ++i) out << line << '\n';
}

using ov::crash::testing::overflow_stack;

int overflow_on(const std::string& thread) {
  constexpr int kLimit = std::numeric_limits<int>::max();
  if (thread == "main") return overflow_stack(0, kLimit);
  if (thread == "native") {
    auto started =
        ov::NativeThread::start("ov-overflow", 2 * 1024 * 1024, [] { overflow_stack(0, kLimit); });
    if (!started) return 2;
    started.value().join();
  } else if (thread == "worker" || thread == "blocking") {
    ov::TaskRuntime runtime;
    auto job = [] { overflow_stack(0, kLimit); };
    if (!(thread == "worker" ? runtime.spawn(job) : runtime.spawn_blocking(job))) return 2;
    runtime.shutdown();
  }
  return 2;
}

// The library of overflow-under-library: a page of its own that faults
// until its handler opens it (as JavaScriptCore's handler answers the faults
// of its WebAssembly memory), every other fault passed on to the handler it
// found, or the default action when that was none.
char* g_library_page = nullptr;
struct sigaction g_found_before[2];

void library_handler(int sig, siginfo_t* info, void* context) {
  if (info->si_addr == g_library_page) {
    ::mprotect(g_library_page, 4096, PROT_READ | PROT_WRITE);
    return;
  }
  const struct sigaction& before = g_found_before[sig == SIGBUS ? 1 : 0];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    ::signal(sig, SIG_DFL);
  }
}

int overflow_under_library(bool keep_on_alternate_stack) {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 2;
  g_library_page = static_cast<char*>(page);
  struct sigaction action {};
  action.sa_sigaction = library_handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSEGV, &action, &g_found_before[0]) != 0 ||
      ::sigaction(SIGBUS, &action, &g_found_before[1]) != 0) {
    return 2;
  }
  if (keep_on_alternate_stack) ov::keep_fatal_signals_on_alternate_stack();
  g_library_page[0] = 1;  // the library's own fault: handled, and the program goes on
  std::fprintf(stderr, "the library handled its own fault\n");
  std::fflush(stderr);
  return overflow_stack();
}

// The numbered line of journal-loop: the tag, the number, and padding to
// 8,000 bytes, so that an append spans two pages and a kill can tear it.
std::string numbered_line(long long n) {
  char head[64];
  std::snprintf(head, sizeof head, "[ovshell panic] @ n=%012lld:", n);
  std::string line(head);
  line.resize(8000, 'p');
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const std::string dir = argc > 2 ? argv[2] : "";

  if (mode == "panic-thread") {
    start_up(dir);
    std::thread worker([] {
      ov::set_current_thread_name("ov-worker");
      const auto where = std::source_location::current();
      print_location(where);
      ov::panic("secret message 4711", where);
    });
    worker.join();
  } else if (mode == "panic-holding-lock") {
    start_up(dir);
    auto guard = ov::crash::lock_crash_journal();
    const auto where = std::source_location::current();
    print_location(where);
    ov::panic("panicked in the middle of a crash command", where);
  } else if (mode == "panic-unprepared") {
    start_up(dir, /*prepare=*/false);
    ov::panic("before the journal was prepared");
  } else if (mode == "panic-no-folder") {
    start_up("");
    ov::panic("without a data folder");
  } else if (mode == "signal" && argc > 3) {
    start_up(dir);
    const int sig = signal_number(argv[3]);
    if (sig == 0) return 2;
    std::thread worker([sig] { ::pthread_kill(::pthread_self(), sig); });
    worker.join();
  } else if (mode == "segv") {
    start_up(dir);
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 2;
    std::thread worker([page] { std::printf("%d\n", *static_cast<volatile int*>(page)); });
    worker.join();
  } else if (mode == "overflow" && argc > 3) {
    start_up(dir);
    return overflow_on(argv[3]);
  } else if (mode == "overflow-under-library" && argc > 3) {
    start_up(dir);
    return overflow_under_library(std::string(argv[3]) == "kept");
  } else if (mode == "panic-planted" && argc > 3) {
    start_up(dir);
    const std::string journal = dir + "/client_crashes.log";
    ::unlink(journal.c_str());
    const std::string what = argv[3];
    if (what == "fifo" ? ::mkfifo(journal.c_str(), 0600) != 0
                       : ::symlink(what.c_str(), journal.c_str()) != 0)
      return 2;
    ov::panic("with a planted journal");
  } else if (mode == "prepare") {
    ov::crash::prepare_crash_journal(dir);
    return 0;
  } else if (mode == "journal-loop" && argc > 3) {
    const std::string journal = dir + "/client_crashes.log";
    long long n = std::stoll(argv[3]);
    for (;;) {
      (void)!::write(STDOUT_FILENO, "r", 1);
      for (int i = 0; i < 5; ++i) ov::crash::append_journal_line(journal, numbered_line(n++));
      ov::crash::compact_crash_journal(journal);
    }
  } else if (mode == "peek-loop") {
    start_up(dir);
    for (;;) {
      (void)!::write(STDOUT_FILENO, "r", 1);
      fill_journal(dir);
      auto batch = ov::crash::peek_native_crashes(dir);
      if (!batch) {
        std::fprintf(stderr, "peek failed: %s\n", batch.error().c_str());
        return 3;
      }
      if (batch.value().is_object()) {
        auto acked =
            ov::crash::ack_native_crashes(dir, batch.value()["batchId"].get<std::string>());
        if (!acked) {
          std::fprintf(stderr, "ack failed: %s\n", acked.error().c_str());
          return 3;
        }
      }
    }
  }
  return 2;
}

// Starting a program as another user, for the tests of what the client makes
// of other users' processes: the child drops to the user and group `id`
// (without supplementary groups) before it executes `program`, so the
// process runs, and shows in /proc, as that user's. Only root can do that.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace ov::test {

// The id of the user nobody, whose processes are another user's for any test.
inline constexpr unsigned kNobody = 65534;

// The child's process id, or -1 with errno set when it cannot be started.
// `argv` (ending with a null pointer) is given to `program` unchanged, so its
// first argument may name any program. A child that cannot drop its user or
// execute `program` ends with exit code 127.
inline pid_t spawn_as_user(unsigned id, const char* program, char* const argv[]) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls between fork and exec.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
      ::setresuid(id, id, id) != 0) {
    ::_exit(127);
  }
  ::execve(program, argv, environ);
  ::_exit(127);
}

}  // namespace ov::test

// Opening the downloads page: `xdg-open` started directly (posix_spawnp,
// an argument vector, no shell), so the address reaches it as one argument
// whatever it holds. A thread of its own reaps the child.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/updater.h"

extern char** environ;

namespace ov::updater {

Status open_in_browser(const std::string& address) {
  std::string program = "xdg-open";
  std::string argument = address;
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return fail(std::strerror(error));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

}  // namespace ov::updater

// The Linux launcher: posix_spawn with an argument vector (never a shell), so
// every argument reaches the child as it is. The browser is `xdg-open`, found
// on PATH. A detached thread of its own reaps each child, so none is left a
// zombie.
#include "platform/process_launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace ov::platform {
namespace {

// Starts `argv` (the program found on PATH when `search`) and reaps it.
Status spawn_and_reap(std::vector<std::string> argv, bool search) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int error =
      search ? ::posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ)
             : ::posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (error != 0) return fail(std::strerror(error));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

}  // namespace

Status launch_detached(const std::filesystem::path& program,
                       std::span<const std::string> arguments) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return spawn_and_reap(std::move(argv), false);
}

Status open_in_browser(std::string_view address) {
  // Anything but a web address would have xdg-open open a local file or
  // program, or read the address as one of its own options.
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return fail("address cannot be opened safely: " + std::string(address));
  }
  return spawn_and_reap({"xdg-open", std::string(address)}, true);
}

}  // namespace ov::platform

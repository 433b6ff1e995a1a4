// Single instance: the first process of a user session holds a lock named
// after the identifier with "-sim" and listens on a Unix domain socket of the
// same name in $XDG_RUNTIME_DIR (the abstract namespace, with the user id,
// when that is unset). A later process finds the lock taken, hands over its
// working folder and arguments ("<cwd>|<arg0>|<arg1>..."), and ends with 0.
// When the lock is taken but nobody answers on the socket, the later process
// runs as a normal instance that cannot receive hand-offs.
//
// The first instance reads hand-offs on the main loop without ever waiting
// for one: each connection is read as its bytes arrive, and one that has not
// delivered its whole message within kHandOffDeadline, or sends more than
// 1 MiB, is dropped. At most kMaxPendingHandOffs are read at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::gtk {

inline constexpr std::chrono::milliseconds kHandOffDeadline{2000};
inline constexpr std::size_t kMaxPendingHandOffs = 8;

// The hand-off message and its reading: split at every "|", the first piece
// is the working folder.
std::string handoff_message(const std::string& cwd, const std::vector<std::string>& args);
void read_handoff_message(const std::string& message, std::string& cwd,
                          std::vector<std::string>& args);

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Acquired {
    bool handed_over = false;                  // a first instance took our command line
    std::unique_ptr<SingleInstance> instance;  // null when we cannot receive hand-offs
  };
  static Acquired acquire(const std::string& identifier, const std::vector<std::string>& args);

  ~SingleInstance();
  // Accepts hand-offs from the main loop; `on_message` runs on the main thread.
  void start_listening(Callback on_message);
  // Lets the next start become the first instance (before exit or restart).
  void release();

 private:
  struct Incoming;  // one connection whose message is being read

  SingleInstance(int lock_fd, int listen_fd, std::string socket_path);
  static int on_accept(int fd, unsigned condition, void* self);
  static int on_readable(int fd, unsigned condition, void* incoming);
  static int on_deadline(void* incoming);
  // Closes the connection and forgets it.
  void drop(Incoming* incoming);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;  // empty for the abstract namespace
  unsigned source_ = 0;
  Callback on_message_;
  std::vector<std::unique_ptr<Incoming>> incoming_;
};

}  // namespace ov::gtk

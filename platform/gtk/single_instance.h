// Single instance: the first process of a user session holds a lock named
// after the identifier with "-sim" and listens on a Unix domain socket of the
// same name in $XDG_RUNTIME_DIR (the abstract namespace, with the user id,
// when that is unset). A later process finds the lock taken, hands over its
// working folder and arguments (the message of platform/gtk/hand_off.h, in
// which each text arrives whole), and ends with 0; one whose command line is
// too large for a message says so in one line on standard error and ends
// with 0 too, handing nothing over. When the lock is taken but nobody
// answers on the socket, the later process runs as a normal instance that
// cannot receive hand-offs.
//
// The first instance reads hand-offs on the main loop without ever waiting
// for one: each connection is read as its bytes arrive. One that has not
// delivered its whole message within kHandOffDeadline, sends more than
// kMaxHandOffMessage bytes or a message that is not one, or comes while
// kMaxPendingHandOffs are being read, is refused: dropped with one line on
// standard error, nothing of it handed on. One that sends nothing at all
// carries no start and is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/hand_off.h"

namespace ov::gtk {

inline constexpr std::chrono::milliseconds kHandOffDeadline{2000};
inline constexpr std::size_t kMaxPendingHandOffs = 8;

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Acquired {
    bool handed_over = false;  // a first instance took our command line
    bool refused = false;      // too large to hand over: this start ends (said on stderr)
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

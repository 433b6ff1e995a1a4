#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace ov::gtk {
namespace {

struct Names {
  std::string lock_path;    // a file beside the socket (or in /tmp)
  std::string socket_path;  // empty: abstract
  std::string abstract_name;
};

Names names_for(const std::string& identifier) {
  Names n;
  std::string base = identifier + "-sim";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    n.socket_path = std::string(runtime) + "/" + base;
    n.lock_path = n.socket_path + ".lock";
  } else {
    std::string uid = std::to_string(::getuid());
    n.abstract_name = base + "-" + uid;
    n.lock_path = "/tmp/" + base + "-" + uid + ".lock";
  }
  return n;
}

socklen_t fill_address(sockaddr_un& addr, const Names& n) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (!n.socket_path.empty()) {
    std::strncpy(addr.sun_path, n.socket_path.c_str(), sizeof addr.sun_path - 1);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(addr.sun_path) + 1);
  }
  std::size_t len = std::min(n.abstract_name.size(), sizeof addr.sun_path - 2);
  std::memcpy(addr.sun_path + 1, n.abstract_name.data(), len);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the process at the other end of a connected Unix socket runs as
// this user. Without a runtime folder the socket has an abstract name, which
// carries no permissions: any local user could reach it or take it first.
bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer)
    return false;
  return peer.uid == ::geteuid();
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

void refuse_hand_off(const std::string& reason) {
  std::fprintf(stderr, "a hand-off from a second start is refused: %s\n", reason.c_str());
}

}  // namespace

SingleInstance::Acquired SingleInstance::acquire(const std::string& identifier,
                                                 const std::vector<std::string>& args) {
  Names n = names_for(identifier);
  Acquired out;
  int lock_fd = ::open(n.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr;
    socklen_t len = fill_address(addr, n);
    if (!n.socket_path.empty()) ::unlink(n.socket_path.c_str());  // left by a crashed instance
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::listen(fd, 8) == 0) {
      out.instance.reset(new SingleInstance(lock_fd, fd, n.socket_path));
    } else {
      if (fd >= 0) ::close(fd);
      out.instance.reset(new SingleInstance(lock_fd, -1, std::string()));
    }
    return out;
  }
  if (lock_fd >= 0) ::close(lock_fd);
  // Another instance holds the lock: hand over, when it listens.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  sockaddr_un addr;
  socklen_t len = fill_address(addr, n);
  // The command line goes only to an instance of this user; otherwise this
  // start runs as a normal instance.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || !peer_is_same_user(fd)) {
    ::close(fd);
    return out;
  }
  auto message = hand_off_message(HandOff{current_dir(), args});
  if (!message) {
    std::fprintf(stderr, "this start hands nothing over: %s\n", message.error().c_str());
    out.refused = true;
  } else if (write_all(fd, *message)) {
    ::shutdown(fd, SHUT_WR);
    // Wait (briefly) until the first instance has read everything.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 2000);
    out.handed_over = true;
  }
  ::close(fd);
  return out;
}

struct SingleInstance::Incoming {
  SingleInstance* owner = nullptr;
  int fd = -1;
  std::string message;
  unsigned watch = 0;
  unsigned timer = 0;
};

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  while (!incoming_.empty()) drop(incoming_.back().get());
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

void SingleInstance::start_listening(Callback on_message) {
  on_message_ = std::move(on_message);
  if (listen_fd_ < 0 || source_ != 0) return;
  source_ = g_unix_fd_add(listen_fd_, G_IO_IN,
                          reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_accept), this);
}

int SingleInstance::on_accept(int fd, unsigned, void* self_ptr) {
  auto* self = static_cast<SingleInstance*>(self_ptr);
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return G_SOURCE_CONTINUE;
  // Another user's process is not a second start of ours; and a flood of
  // connections gets no more than a few readers at a time.
  if (!peer_is_same_user(client)) {
    ::close(client);
    return G_SOURCE_CONTINUE;
  }
  if (self->incoming_.size() >= kMaxPendingHandOffs) {
    ::close(client);
    refuse_hand_off(std::to_string(kMaxPendingHandOffs) + " hand-offs are being read already");
    return G_SOURCE_CONTINUE;
  }
  auto incoming = std::make_unique<Incoming>();
  incoming->owner = self;
  incoming->fd = client;
  incoming->watch = g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable),
                                  incoming.get());
  incoming->timer = g_timeout_add(static_cast<guint>(kHandOffDeadline.count()),
                                  &SingleInstance::on_deadline, incoming.get());
  self->incoming_.push_back(std::move(incoming));
  return G_SOURCE_CONTINUE;
}

// The sender writes its whole message and closes its side at once: the
// message is complete at the end of the stream.
int SingleInstance::on_readable(int fd, unsigned, void* incoming_ptr) {
  auto* incoming = static_cast<Incoming*>(incoming_ptr);
  SingleInstance* self = incoming->owner;
  char buffer[4096];
  std::string refusal;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n < 0) {
      refusal = std::string("the connection failed: ") + std::strerror(errno);
      break;
    }
    if (n == 0) {
      std::string message = std::move(incoming->message);
      self->drop(incoming);
      // A connection that sent nothing carries no start (a refused one's).
      if (message.empty()) return G_SOURCE_REMOVE;
      auto hand_off = read_hand_off_message(message);
      if (!hand_off) {
        refuse_hand_off(hand_off.error());
      } else if (self->on_message_) {
        self->on_message_(std::move(hand_off->args), std::move(hand_off->cwd));
      }
      return G_SOURCE_REMOVE;
    }
    incoming->message.append(buffer, static_cast<std::size_t>(n));
    if (incoming->message.size() > kMaxHandOffMessage) {
      refusal = "the message is larger than " + std::to_string(kMaxHandOffMessage) + " bytes";
      break;
    }
  }
  self->drop(incoming);
  refuse_hand_off(refusal);
  return G_SOURCE_REMOVE;
}

int SingleInstance::on_deadline(void* incoming_ptr) {
  auto* incoming = static_cast<Incoming*>(incoming_ptr);
  incoming->timer = 0;  // this source ends with the return
  incoming->owner->drop(incoming);
  refuse_hand_off("the message did not arrive whole within " +
                  std::to_string(kHandOffDeadline.count()) + " ms");
  return G_SOURCE_REMOVE;
}

void SingleInstance::drop(Incoming* incoming) {
  if (incoming->watch != 0) g_source_remove(incoming->watch);
  if (incoming->timer != 0) g_source_remove(incoming->timer);
  ::close(incoming->fd);
  std::erase_if(incoming_, [incoming](const auto& held) { return held.get() == incoming; });
}

}  // namespace ov::gtk

// The single-instance hand-off between processes: a second start of the same
// user hands its command line over; a process of another user can neither
// hand one over nor receive one. Both socket forms are covered: the one in the
// runtime folder and the abstract one used when there is no runtime folder.
#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/bound.h"

namespace ov::gtk {
namespace {

constexpr uid_t kNobody = 65534;

class SingleInstanceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ov-single-instance.XXXXXX";
    dir_ = mkdtemp(pattern);
    identifier_ = "app.orvella.test-" + std::to_string(::getpid()) + "-" + std::to_string(rand());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr) saved_runtime_ = runtime;
    if (GetParam()) {
      ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  void TearDown() override {
    if (saved_runtime_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::remove("/tmp/" + identifier_ + "-sim-" + std::to_string(::getuid()) + ".lock",
                            ec);
  }

  // Runs `body` in a child process (as `uid` when given) while this process
  // turns the main loop; the child's exit code.
  int in_child(const std::function<int()>& body, std::optional<uid_t> uid = std::nullopt) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(100);
      ::_exit(body());
    }
    int status = 0;
    auto until = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(20));
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      g_main_context_iteration(nullptr, FALSE);
      ::usleep(1000);
    }
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The first instance, listening: what it is handed lands in `received_`.
  std::unique_ptr<SingleInstance> first_listening() {
    auto first = SingleInstance::acquire(identifier_, {"prog"});
    if (first.instance) {
      first.instance->start_listening([this](std::vector<std::string> args, std::string) {
        received_.push_back(std::move(args));
      });
    }
    return std::move(first.instance);
  }

  // A second start (a child process) with `args`: whether it handed them
  // over and ended without becoming an instance.
  bool second_start_hands_over(const std::vector<std::string>& args) {
    return in_child([&] {
             auto second = SingleInstance::acquire(identifier_, args);
             return second.handed_over && second.instance == nullptr ? 0 : 1;
           }) == 0;
  }

  // The first instance's socket file; empty for the abstract name.
  std::string socket_file() const {
    return GetParam() ? (dir_ / (identifier_ + "-sim")).string() : "";
  }
  // A connection to the first instance's socket (of this process's user), as
  // any local process may make one; -1 when it fails.
  int connect_to_first() const {
    const std::string path = socket_file();
    const std::string abstract = identifier_ + "-sim-" + std::to_string(owner_);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t len;
    if (!path.empty()) {
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    } else {
      std::memcpy(addr.sun_path + 1, abstract.data(), abstract.size());
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
    }
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  std::filesystem::path dir_;
  std::string identifier_;
  std::string saved_runtime_;
  const uid_t owner_ = ::getuid();  // also in a child that became another user
  std::vector<std::vector<std::string>> received_;
};

TEST_P(SingleInstanceTest, ASecondStartOfTheSameUserHandsItsCommandLineOver) {
  auto first = SingleInstance::acquire(identifier_, {"prog"});
  ASSERT_NE(first.instance, nullptr);
  EXPECT_FALSE(first.handed_over);
  std::vector<std::vector<std::string>> received;
  first.instance->start_listening(
      [&](std::vector<std::string> args, std::string) { received.push_back(std::move(args)); });

  EXPECT_TRUE(second_start_hands_over({"prog", "orvella://chat/1"}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::vector<std::string>{"prog", "orvella://chat/1"}));

  // After release the next start is the first instance.
  first.instance->release();
  auto next = SingleInstance::acquire(identifier_, {"prog"});
  EXPECT_NE(next.instance, nullptr);
  EXPECT_FALSE(next.handed_over);
}

TEST_P(SingleInstanceTest, AnotherUsersProcessCannotHandOverNorReceive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  auto first = SingleInstance::acquire(identifier_, {"prog"});
  ASSERT_NE(first.instance, nullptr);
  std::vector<std::vector<std::string>> received;
  first.instance->start_listening(
      [&](std::vector<std::string> args, std::string) { received.push_back(std::move(args)); });

  // Another user writes a hand-off message straight to our socket.
  const std::string socket_path = socket_file();
  if (GetParam()) {
    ::chmod(dir_.c_str(), 0755);
    ::chmod(socket_path.c_str(), 0777);
  }
  int code = in_child(
      [&] {
        int fd = connect_to_first();
        if (fd < 0) return 2;
        std::string message = "/|prog|orvella://chat/666";
        (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char c;
        (void)::recv(fd, &c, 1, 0);
        return 0;
      },
      kNobody);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(received.empty());
  first.instance->release();
}

// Without a runtime folder another user could take the abstract name (and
// the lock file in /tmp) first: our start must not hand its command line to
// that process; it runs as a normal instance.
TEST_P(SingleInstanceTest, ASecondStartDoesNotHandOverToAnotherUsersListener) {
  if (GetParam()) GTEST_SKIP() << "the runtime folder is the user's own";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string lock = "/tmp/" + identifier_ + "-sim-" + std::to_string(::getuid()) + ".lock";
  const std::string abstract = identifier_ + "-sim-" + std::to_string(::getuid());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0) ::_exit(101);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, abstract.data(), abstract.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 1) != 0)
      ::_exit(102);
    (void)::write(ready[1], "r", 1);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) ::_exit(0);  // nobody came
    int client = ::accept(fd, nullptr, nullptr);
    char buffer[256];
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    ::_exit(n > 0 ? 1 : 0);  // 1: it was handed a command line
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto start = SingleInstance::acquire(identifier_, {"prog", "orvella://auth/qr/secret"});
  EXPECT_FALSE(start.handed_over);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(ready[0]);
  ::close(ready[1]);
  std::error_code ec;
  std::filesystem::remove(lock, ec);
}

// A local process that connects and then drips its message, a byte every
// 200 ms, never holds the running client: a second start meanwhile hands its
// command line over at once, and the dripping connection is dropped at the
// hand-off's deadline without delivering anything.
TEST_P(SingleInstanceTest, ADrippingSenderNeitherHoldsTheLoopNorGetsThrough) {
  auto first = SingleInstance::acquire(identifier_, {"prog"});
  ASSERT_NE(first.instance, nullptr);
  std::vector<std::vector<std::string>> received;
  first.instance->start_listening(
      [&](std::vector<std::string> args, std::string) { received.push_back(std::move(args)); });

  int connected[2];
  ASSERT_EQ(::pipe(connected), 0);
  pid_t dripper = ::fork();
  if (dripper == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    int fd = connect_to_first();
    if (fd < 0) ::_exit(2);
    (void)!::write(connected[1], "c", 1);
    // Far longer than the deadline, however slow the machine (a byte every
    // 200 ms times the tests' factor); exit 0 once the client has dropped us.
    const std::string message = "/|prog|orvella://chat/dripped" + std::string(40, 'x');
    const auto drip = test::bound(std::chrono::milliseconds(200));
    for (char c : message) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) ::_exit(0);
      std::this_thread::sleep_for(drip);
    }
    ::shutdown(fd, SHUT_WR);
    ::_exit(1);  // the whole message went through
  }
  ::close(connected[1]);
  char c = 0;
  ASSERT_EQ(::read(connected[0], &c, 1), 1);
  ::close(connected[0]);

  int status = 0;
  auto dripper_done = [&] { return ::waitpid(dripper, &status, WNOHANG) == dripper; };
  // While the dripping connection is open: a client that waited for it
  // would not have this one yet when the second start ends.
  EXPECT_TRUE(second_start_hands_over({"prog", "orvella://chat/fast"}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::vector<std::string>{"prog", "orvella://chat/fast"}));

  auto until = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(30));
  bool done = false;
  while (!(done = dripper_done()) && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    ::usleep(1000);
  }
  if (!done) {
    ::kill(dripper, SIGKILL);
    ::waitpid(dripper, &status, 0);
  }
  ASSERT_TRUE(done);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the dripping sender was never dropped";
  EXPECT_EQ(received.size(), 1u);
  first.instance->release();
}

// What a second start hands over arrives whole and unchanged, whatever its
// working folder and its arguments hold: no text is split at a "|" (nor cut
// there), and none is made up of the folder's name.
TEST_P(SingleInstanceTest, EveryTextOfASecondStartArrivesWhole) {
  struct Start {
    const char* what;
    std::string folder;  // the second start's working folder, under dir_
    std::vector<std::string> args;
  };
  const std::string many_bars = "orvella://chat/1" + [] {
    std::string bars;
    for (int i = 0; i < 40; ++i) bars += "|orvella://chat/" + std::to_string(i);
    return bars;
  }();
  const Start starts[] = {
      {"two links in one argument", "home", {"prog", "orvella://chat/42|orvella://join/EVILCODE"}},
      {"a link in the folder's name", "x|orvella:/chat/mallory", {"prog"}},
      {"a bar inside a link", "home", {"prog", "orvella://chat/a|b"}},
      {"more than 31 bars", "home", {"prog", many_bars}},
      {"empty and odd arguments", "a b|c", {"prog", "", "|", "line\nfeed", "\xFF\xFE", ""}},
  };
  auto first = SingleInstance::acquire(identifier_, {"prog"});
  ASSERT_NE(first.instance, nullptr);
  std::vector<HandOff> received;
  first.instance->start_listening([&](std::vector<std::string> args, std::string cwd) {
    received.push_back(HandOff{std::move(cwd), std::move(args)});
  });
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    received.clear();
    const std::filesystem::path folder = dir_ / start.folder;
    std::filesystem::create_directories(folder);
    const std::string cwd = std::filesystem::canonical(folder).string();
    int code = in_child([&] {
      if (::chdir(folder.c_str()) != 0) return 2;
      auto second = SingleInstance::acquire(identifier_, start.args);
      return second.handed_over && second.instance == nullptr ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].cwd, cwd);
    EXPECT_EQ(received[0].args, start.args);
  }
  first.instance->release();
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard error of this process while `body` runs, as text.
std::string stderr_of(const std::filesystem::path& file, const std::function<void()>& body) {
  std::fflush(stderr);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return read_text(file);
}

// Any local process of the user can write to the socket: what is not a whole
// hand-off message is refused with one line, nothing of it reaches the
// client, and the client goes on taking second starts.
TEST_P(SingleInstanceTest, AMessageThatIsNotAWholeHandOffIsRefused) {
  struct Bad {
    const char* what;
    std::string message;
    const char* reason;  // after "a hand-off from a second start is refused: "
  };
  using namespace std::string_literals;
  const Bad bad[] = {
      {"the old form", "/home|prog|orvella://chat/1",
       "the message is cut short or no hand-off: it does not end with a NUL"},
      {"no count", "/home\0prog\0orvella://chat/1\0"s,
       "the message does not begin with its number of arguments"},
      {"a count with a leading zero", "02\0/home\0prog\0orvella://chat/1\0"s,
       "the message does not begin with its number of arguments"},
      {"cut short after a text", "3\0/home\0prog\0orvella://chat/1\0"s,
       "the message announces 3 arguments but holds 2: it is cut short"},
      {"cut short inside a text", "2\0/home\0prog\0orvella://ch"s,
       "the message is cut short or no hand-off: it does not end with a NUL"},
      {"a count far too large", "99999999999999999999999\0/home\0"s,
       "the message does not begin with its number of arguments"},
      {"more than announced", "1\0/home\0prog\0orvella://chat/666\0"s,
       "the message holds more than the 1 arguments it announces"},
      {"larger than the cap", std::string(kMaxHandOffMessage + 1, '\0'),
       "the message is larger than 1048576 bytes"},
  };
  auto first = first_listening();
  ASSERT_NE(first, nullptr);
  for (const Bad& message : bad) {
    SCOPED_TRACE(message.what);
    int code = 0;
    const std::string said = stderr_of(dir_ / "client.stderr", [&] {
      code = in_child([&] {
        int fd = connect_to_first();
        if (fd < 0) return 2;
        std::size_t sent = 0;
        while (sent < message.message.size()) {
          ssize_t n = ::send(fd, message.message.data() + sent, message.message.size() - sent,
                             MSG_NOSIGNAL);
          if (n <= 0) break;  // the client stopped reading
          sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char c;
        (void)::recv(fd, &c, 1, 0);  // until the client closes its end
        return 0;
      });
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(said, "a hand-off from a second start is refused: "s + message.reason + "\n");
    EXPECT_TRUE(received_.empty());
  }
  // The client keeps running and takes the next start.
  EXPECT_TRUE(second_start_hands_over({"prog", "orvella://chat/1"}));
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (std::vector<std::string>{"prog", "orvella://chat/1"}));
  first->release();
}

// A command line too large for one message is refused by the second start
// itself, with one line: it hands nothing over (not a part of it), does not
// become a second running client, and ends.
TEST_P(SingleInstanceTest, ACommandLineTooLargeToHandOverIsRefusedByTheSecondStart) {
  auto first = first_listening();
  ASSERT_NE(first, nullptr);
  int code = 0;
  const std::string client_said = stderr_of(dir_ / "client.stderr", [&] {
    code = in_child([&] {
      const std::string text = stderr_of(dir_ / "second-start.stderr", [&] {
        auto second = SingleInstance::acquire(
            identifier_, {"prog", "orvella://chat/1", std::string(kMaxHandOffMessage, 'x')});
        if (!second.refused || second.handed_over || second.instance != nullptr) ::_exit(1);
      });
      return text.empty() ? 3 : 0;
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(client_said, "");
  const std::string text = read_text(dir_ / "second-start.stderr");
  EXPECT_EQ(text.rfind("this start hands nothing over: the command line is too large to hand "
                       "to the running client (",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" bytes, at most 1048576)\n"), std::string::npos) << text;
  EXPECT_TRUE(received_.empty());
  first->release();
}

INSTANTIATE_TEST_SUITE_P(Sockets, SingleInstanceTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "RuntimeFolder" : "Abstract";
                         });

}  // namespace
}  // namespace ov::gtk

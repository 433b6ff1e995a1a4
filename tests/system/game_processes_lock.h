// The machine's processes are one list for every test program that runs at
// once, in this build tree and in the others of the same suite run: a test
// that starts processes named like games would be seen by a test that
// expects no game to run. Both hold this lock (an flock on one file in /tmp,
// the same path for every tree) for as long as they start games or count on
// there being none. The lock ends with its holder, even one that crashed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ov::test {

class GameProcessesLock {
 public:
  GameProcessesLock() {
    fd_ = ::open("/tmp/ov-tests-game-processes.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(fd_, 0) << "the game processes' lock: " << std::strerror(errno);
    if (fd_ < 0) return;
    int rc = 0;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    EXPECT_EQ(rc, 0) << "the game processes' lock: " << std::strerror(errno);
  }
  ~GameProcessesLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  GameProcessesLock(const GameProcessesLock&) = delete;
  GameProcessesLock& operator=(const GameProcessesLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace ov::test

// A Secret Service that cannot be reached: the session bus address names a
// socket nobody listens on (or nothing at all). Every call must come back at
// once as `store_unreachable` with the reason, never hang and never pass for
// a missing entry. Runs in a process of its own: the address is read when the
// process first connects.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/credentials/credentials.h"

namespace ov::credentials {
namespace {

constexpr std::string_view kPrefix = "Couldn't access platform secure storage: ";

void expect_unreachable(const Error& error, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(error.kind, ErrorKind::store_unreachable);
  const std::string text = credential_error_text(error);
  EXPECT_TRUE(text.starts_with(kPrefix)) << text;
  EXPECT_GT(text.size(), kPrefix.size()) << "no reason given";
  std::printf("%s: %s\n", what, text.c_str());
}

void expect_every_call_unreachable() {
  auto entry = web_session_credential_entry();
  ASSERT_TRUE(entry.ok());
  auto written = credential_write(*entry, "v");
  ASSERT_FALSE(written.ok());
  expect_unreachable(written.error(), "write");
  auto read = credential_read(*entry);
  ASSERT_FALSE(read.ok());
  expect_unreachable(read.error(), "read");
  auto deleted = credential_delete(*entry);
  ASSERT_FALSE(deleted.ok());
  expect_unreachable(deleted.error(), "delete");
}

class UnreachableSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ov-no-bus.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  int socket_ = -1;
};

TEST_F(UnreachableSecretService, SocketNobodyListensOn) {
  const std::string path = dir_ + "/bus";
  socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Bound but never listening: a connection is refused at once.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  expect_every_call_unreachable();
}

TEST_F(UnreachableSecretService, SocketThatDoesNotExist) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/missing").c_str(), 1);
  expect_every_call_unreachable();
}

}  // namespace
}  // namespace ov::credentials

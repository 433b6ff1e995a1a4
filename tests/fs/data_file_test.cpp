// base/fs over real files in a temporary folder: what an open accepts and
// refuses (and that it never blocks), capped reads, atomic replacement, and
// the removal of stale temporary files.
#include "base/fs/data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace ov::fs {
namespace {

namespace stdfs = std::filesystem;

// Each test gets a fresh folder made by mkdtemp under /tmp. TearDown removes it with everything in
// it, using the error_code overload so a failed removal does not throw.
class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ov-fs-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  stdfs::path at(const std::string& name) const { return dir_ / name; }
  static void write(const stdfs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Counts the folder's direct entries. The tests use it to show that replace_file leaves no
  // temporary file behind.
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()));
  }
  stdfs::path dir_;
};

TEST_F(DataFile, OpensRegularFilesOnly) {
  write(at("target"), "target");
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> plant;
    int flags;
    // -1 means the open must succeed. Any other value is the expected error code, and 0 marks a
    // refusal made by open_data_file's own check rather than by the system; the expected text
    // tells those refusals apart.
    int code;  // 0 with text: our own refusal; -1: opens
    const char* text;
  };
  // A FIFO opened for reading with no writer would make a plain open(2) wait for one, so these
  // cases returning at all show the open does not block. A link is refused with ELOOP even when it
  // points at a regular file or a device.
  const Case cases[] = {
      {"a regular file", [&](auto& p) { write(p, "x"); }, O_RDONLY, -1, ""},
      {"missing", [](auto&) {}, O_RDONLY, ENOENT, "No such file or directory"},
      {"missing, created", [](auto&) {}, O_RDWR | O_CREAT, -1, ""},
      {"a link to a file", [&](auto& p) { stdfs::create_symlink(at("target"), p); }, O_RDONLY,
       ELOOP, "is a symbolic link"},
      {"a link, to be created through", [&](auto& p) { stdfs::create_symlink(at("new"), p); },
       O_RDWR | O_CREAT, ELOOP, "is a symbolic link"},
      {"a FIFO for reading", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, O_RDONLY, 0,
       "not a regular file"},
      {"a FIFO for appending (no reader)", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       O_RDWR | O_APPEND, 0, "not a regular file"},
      {"a folder", [](auto& p) { stdfs::create_directory(p); }, O_RDONLY, 0, "not a regular file"},
      {"a character device through a link", [](auto& p) { stdfs::create_symlink("/dev/zero", p); },
       O_RDONLY, ELOOP, "is a symbolic link"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered path, so no case runs into what an earlier one planted.
    const stdfs::path path = at("case-" + std::to_string(++n));
    c.plant(path);
    auto fd = open_data_file(path, c.flags);
    if (c.code == -1) {
      ASSERT_TRUE(fd.ok()) << fd.error().text;
      // A successful open must leave the descriptor in blocking mode and must set close-on-exec.
      EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
      EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      ASSERT_FALSE(fd.ok());
      EXPECT_EQ(fd.error().code, c.code);
      EXPECT_EQ(fd.error().text, c.text);
    }
  }
  // The link case opened with O_CREAT must not have created the link's target "new" through the
  // link, and the file "target" keeps its bytes.
  EXPECT_FALSE(stdfs::exists(at("new")));
  EXPECT_EQ(read(at("target")), "target");
}

TEST_F(DataFile, ReadsWithinTheCapOnly) {
  // Sizes from empty up to exactly the cap of 10000 come back whole, including the sizes on either
  // side of 4096.
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 10000u}) {
    SCOPED_TRACE(size);
    write(at("f"), std::string(size, 'a'));
    auto fd = open_data_file(at("f"), O_RDONLY);
    ASSERT_TRUE(fd.ok());
    auto at_cap = read_capped(fd->get(), 10000, "too long");
    ASSERT_TRUE(at_cap.ok());
    EXPECT_EQ(at_cap->size(), size);
  }
  write(at("f"), std::string(10001, 'a'));
  auto fd = open_data_file(at("f"), O_RDONLY);
  ASSERT_TRUE(fd.ok());
  // One byte over the cap fails with EFBIG and the caller's own text.
  auto over = read_capped(fd->get(), 10000, "too long");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, EFBIG);
  EXPECT_EQ(over.error().text, "too long");
}

// The path holds the old bytes or the new: a new file (new inode, mode
// 0600) renamed over it, no temporary file left; a link in the path's place
// is replaced, not followed.
TEST_F(DataFile, ReplacesAtomically) {
  write(at("state"), "old");
  struct stat before {};
  ASSERT_EQ(::stat(at("state").c_str(), &before), 0);
  ASSERT_TRUE(replace_file(at("state"), "new").ok());
  struct stat after {};
  ASSERT_EQ(::stat(at("state").c_str(), &after), 0);
  // A changed inode shows a new file was renamed into place rather than the old one being
  // rewritten.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(read(at("state")), "new");
  // Only "state" remains, so no temporary file is left behind.
  EXPECT_EQ(entries(), 1u);

  write(at("target"), "target");
  stdfs::create_symlink(at("target"), at("linked"));
  ASSERT_TRUE(replace_file(at("linked"), "mine").ok());
  // The link itself is replaced by a regular file, and the file it pointed at keeps its bytes.
  EXPECT_FALSE(stdfs::is_symlink(at("linked")));
  EXPECT_EQ(read(at("linked")), "mine");
  EXPECT_EQ(read(at("target")), "target");

  // A folder in the way: the error, and no temporary file left behind.
  stdfs::create_directories(at("busy") / "inside");
  auto refused = replace_file(at("busy"), "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EISDIR);
  // The four entries are state, target, linked and busy, so the failed replace left no temporary
  // file.
  EXPECT_EQ(entries(), 4u);
}

// A mode other than the private default is set exactly, whatever the umask.
TEST_F(DataFile, ReplacesWithTheModeAsked) {
  // A umask of 077 would strip 0644 down to 0600 if only the creation mode were relied on, so
  // getting 0644 shows the mode is set exactly. The umask is restored before any assertion, so a
  // failure does not leave the process's umask changed.
  const mode_t saved = ::umask(077);
  auto replaced = replace_file(at("entry"), "shared", 0644);
  ::umask(saved);
  ASSERT_TRUE(replaced.ok()) << replaced.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(at("entry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read(at("entry")), "shared");
  EXPECT_EQ(entries(), 1u);
}

// close() gives up the descriptor and reports what close(2) says; a second
// call has nothing left to close.
TEST_F(DataFile, ClosesWithTheSystemsVerdict) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  UniqueFd good(ends[0]);
  EXPECT_TRUE(good.close().ok());
  EXPECT_FALSE(good.valid());
  // Once the descriptor has been given up, a second close has nothing to do and still reports
  // success.
  EXPECT_TRUE(good.close().ok());

  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  ::close(ends[0]);
  UniqueFd gone(ends[0]);  // closed behind its back
  auto closed = gone.close();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().code, EBADF);
  EXPECT_FALSE(gone.valid());
}

TEST_F(DataFile, RemovesStaleTemporariesAndNothingElse) {
  // Of the seven entries planted here, three are removed: the two files and the link that start
  // with "state.tmp.". The link is removed without touching its target. The folder is kept, and so
  // is "state.tmp", since it lacks the trailing dot.
  write(at("state.tmp.0011223344556677"), "stale");
  write(at("state.tmp.x"), "stale");
  write(at("state.tmp"), "not ours");
  write(at("state"), "kept");
  write(at("target"), "target");
  stdfs::create_symlink(at("target"), at("state.tmp.link"));
  stdfs::create_directory(at("state.tmp.folder"));
  EXPECT_EQ(temporary_prefix(at("state")), "state.tmp.");
  EXPECT_EQ(remove_stale_temporaries(at("state")), 3u);
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(at("state.tmp.link"))));
  EXPECT_EQ(read(at("target")), "target");
  EXPECT_TRUE(stdfs::is_directory(at("state.tmp.folder")));
  EXPECT_EQ(read(at("state.tmp")), "not ours");
  EXPECT_EQ(read(at("state")), "kept");
  // A folder that does not exist yields zero removals rather than an error.
  EXPECT_EQ(remove_files_with_prefix(dir_ / "missing", "x"), 0u);
}

}  // namespace
}  // namespace ov::fs

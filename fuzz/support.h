// What several fuzz targets share (header only, so that a test can include
// a target's own decoding as it stands):
// - `Trailer`: the numbers a target takes beside a file's text come from a
//   block of fixed size at the end of the input, and the text is the front.
//   A seed is the file as it stands with the block after it, and a mutation
//   of the text leaves the numbers alone. An input shorter than the block is
//   all text, its numbers zero.
// - `PrivateDir`: a folder of the target's own for code that needs real
//   files, in /dev/shm where the machine has it (a flush costs nothing
//   there), removed when the process ends.
// - `Reached`: how many inputs got to each of the paths a target names,
//   printed when the process ends, one line a path on standard error
//   ("reached <path>: <count> of <runs> inputs"), so that a session
//   (scripts/fuzz.sh) shows what its inputs got to.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ov::fuzz {

class Trailer {
 public:
  Trailer(const std::uint8_t* data, std::size_t size, std::size_t block)
      : block_(block, std::uint8_t{0}) {
    if (size >= block) {
      front_ = std::string_view(reinterpret_cast<const char*>(data), size - block);
      for (std::size_t i = 0; i < block; ++i) block_[i] = data[size - block + i];
    } else {
      front_ = std::string_view(reinterpret_cast<const char*>(data), size);
    }
  }
  std::string_view front() const { return front_; }

  // The block's next numbers, in order, little-endian; zero past its end.
  std::uint8_t u8() { return at_ < block_.size() ? block_[at_++] : std::uint8_t{0}; }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{u8()} << (8 * i);
    return value;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

 private:
  std::string_view front_;
  std::vector<std::uint8_t> block_;
  std::size_t at_ = 0;
};

class PrivateDir {
 public:
  explicit PrivateDir(std::string_view name) {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    std::string pattern = (base / ("ov-fuzz-" + std::string(name) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Reached {
 public:
  Reached(std::initializer_list<const char*> paths)
      : names_(paths), counts_(paths.size(), 0), last_(paths.size(), 0) {}
  ~Reached() {
    for (std::size_t i = 0; i < names_.size(); ++i)
      std::fprintf(stderr, "reached %s: %llu of %llu inputs\n", names_[i],
                   static_cast<unsigned long long>(counts_[i]),
                   static_cast<unsigned long long>(runs_));
  }
  Reached(const Reached&) = delete;
  Reached& operator=(const Reached&) = delete;

  // One more input; then `count` for each path it gets to (an input counts
  // once per path, however often it gets there).
  void input() { ++runs_; }
  void count(std::size_t path, bool got_there = true) {
    if (!got_there || last_[path] == runs_) return;
    last_[path] = runs_;
    ++counts_[path];
  }

 private:
  std::vector<const char*> names_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> last_;  // the input that last got to each path
  std::uint64_t runs_ = 0;
};

}  // namespace ov::fuzz

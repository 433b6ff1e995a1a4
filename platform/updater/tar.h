// The update package's archive: a gzip'd tar of the install folder, read as
// a stream, with every entry checked before anyone acts on it.
//
// Written here rather than taken from libarchive: the package has one form
// (what GNU tar writes with `-czf`: ustar headers, GNU long names, pax
// extended headers), and a reader of exactly that, with its refusals in one
// place, is smaller than the switches needed to turn a many-format library
// down to it. zlib does the decompression.
//
// Accepted entries: regular files, folders and symbolic links that stay
// inside the folder. Refused ("invalid updater binary format"): absolute
// paths, ".." components, links that could leave the folder, hard links,
// device files, FIFOs, sparse files, anything past the size limits, and a
// damaged or truncated archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov::updater::tar {

// The archive's bytes, after decompression. `read` returns 0 at the end.
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// gzip over the bytes of another reader: a file descriptor (not owned) or
// memory. Data after the end of the gzip stream is ignored.
std::unique_ptr<Source> gzip_file_source(int fd);
std::unique_ptr<Source> gzip_memory_source(std::span<const std::uint8_t> bytes);
// Uncompressed tar in memory (for the fuzz target and tests).
std::unique_ptr<Source> memory_source(std::span<const std::uint8_t> bytes);

enum class Kind { file, directory, symlink };

struct Entry {
  std::string path;  // checked and normalised: "a/b", "" for the folder itself
  Kind kind = Kind::file;
  std::uint32_t mode = 0644;  // permission bits only
  std::uint64_t size = 0;     // of a file's data
  std::string link;           // a symlink's checked target
};

struct Limits {
  std::uint64_t max_total_size = std::uint64_t{4} << 30;  // all files together
  std::size_t max_entries = 200'000;
};

class Reader {
 public:
  Reader(Source& source, Limits limits = {});
  // The next entry, or nothing at the archive's end.
  Result<std::optional<Entry>> next();
  // The current file's data, in order; 0 once it is all read.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  Status read_exact(std::span<std::uint8_t> out);
  Status skip(std::uint64_t count);
  Result<std::string> read_text(std::uint64_t size);

  Source& source_;
  Limits limits_;
  std::uint64_t remaining_ = 0;  // of the current entry's data
  std::uint64_t padding_ = 0;    // up to the next block
  std::uint64_t total_ = 0;
  std::size_t entries_ = 0;
  bool ended_ = false;
};

// One entry's path as written in the archive, normalised ("./" and empty
// components dropped); refused when absolute, holding "..", a NUL, a
// component over 255 bytes, or over 4096 bytes in all.
Result<std::string> checked_path(std::string_view raw);

// A symbolic link at `path` (normalised) pointing at `target`: refused unless
// the target is relative, climbs with leading ".." components no higher than
// the folder, and holds no ".." after its first name. Since no other entry
// may be written through a link, every link so checked resolves inside the
// folder, whichever other links it passes through.
Status checked_link(std::string_view path, std::string_view target);

}  // namespace ov::updater::tar

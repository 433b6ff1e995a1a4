#include "platform/updater/tar.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/updater.h"

namespace ov::updater::tar {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxComponent = 255;
constexpr std::uint64_t kMaxMetaSize = 64 * 1024;  // a pax header or a GNU long name

Err<std::string> invalid() { return fail(std::string(kInvalidPackage)); }

// ---- Sources -------------------------------------------------------------------

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    std::size_t n = std::min(out.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, out.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Inflates gzip; the compressed bytes come from `fill` (0 at their end).
class GzipSource : public Source {
 public:
  GzipSource() {
    // 16 + MAX_WBITS: the gzip wrapper only.
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipSource() override {
    if (ready_) inflateEnd(&stream_);
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (!ready_) return fail("the package cannot be decompressed: out of memory");
    if (ended_ || out.empty()) return std::size_t{0};
    const uInt want = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
    stream_.next_out = out.data();
    stream_.avail_out = want;
    // Until some output stands (zlib makes progress whenever it has both
    // input and room) or the stream ends.
    while (stream_.avail_out == want) {
      if (stream_.avail_in == 0) {
        OV_TRY(std::size_t got, fill(input_));
        if (got == 0) return invalid();  // the stream ends early
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(got);
      }
      int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != Z_OK) return invalid();
    }
    return std::size_t{want - stream_.avail_out};
  }

 protected:
  virtual Result<std::size_t> fill(std::span<std::uint8_t> buffer) = 0;

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  std::array<std::uint8_t, 128 * 1024> input_{};
};

class GzipFile final : public GzipSource {
 public:
  explicit GzipFile(int fd) : fd_(fd) {}

 private:
  Result<std::size_t> fill(std::span<std::uint8_t> buffer) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR)
        return fail(std::string("cannot read the package: ") + std::strerror(errno));
    }
  }
  int fd_;
};

class GzipMemory final : public GzipSource {
 public:
  explicit GzipMemory(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

 private:
  Result<std::size_t> fill(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }
  std::span<const std::uint8_t> bytes_;
};

// ---- Header fields ---------------------------------------------------------------

using Block = std::array<std::uint8_t, kBlock>;

std::string_view field(const Block& block, std::size_t at, std::size_t size) {
  const char* start = reinterpret_cast<const char*>(block.data()) + at;
  return std::string_view(start, strnlen(start, size));
}

// An octal number, blank- or NUL-terminated; base-256 numbers (sizes beyond
// 8 GiB) are above every limit and refused.
std::optional<std::uint64_t> octal(const Block& block, std::size_t at, std::size_t size) {
  std::size_t i = at;
  std::size_t end = at + size;
  if ((block[i] & 0x80) != 0) return std::nullopt;
  while (i < end && block[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < end && block[i] >= '0' && block[i] <= '7'; ++i) {
    if (value > (std::uint64_t{1} << 60)) return std::nullopt;
    value = value * 8 + (block[i] - '0');
    digits = true;
  }
  for (; i < end; ++i) {
    if (block[i] != ' ' && block[i] != '\0') return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return value;
}

bool checksum_matches(const Block& block) {
  auto stored = octal(block, 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    std::uint8_t byte = (i >= 148 && i < 156) ? std::uint8_t{' '} : block[i];
    unsigned_sum += byte;
    signed_sum += static_cast<std::int8_t>(byte);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

bool all_zero(const Block& block) {
  return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

// What pax extended headers ("x") and GNU long names ("L", "K") say about
// the entry that follows them.
struct Overrides {
  std::optional<std::string> path;
  std::optional<std::string> link;
  std::optional<std::uint64_t> size;
};

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Records "<length> <key>=<value>\n", the length counting the whole record.
Status read_pax(std::string_view text, Overrides& into) {
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return invalid();
    auto length = decimal(text.substr(0, space));
    if (!length || *length <= space + 1 || *length > text.size()) return invalid();
    std::string_view record = text.substr(0, *length);
    if (record.back() != '\n') return invalid();
    std::string_view body = record.substr(space + 1, record.size() - space - 2);
    std::size_t eq = body.find('=');
    if (eq == std::string_view::npos) return invalid();
    std::string_view key = body.substr(0, eq);
    std::string_view value = body.substr(eq + 1);
    if (key == "path") {
      into.path = std::string(value);
    } else if (key == "linkpath") {
      into.link = std::string(value);
    } else if (key == "size") {
      into.size = decimal(value);
      if (!into.size) return invalid();
    } else if (key.substr(0, 10) == "GNU.sparse") {
      return invalid();
    }
    text.remove_prefix(*length);
  }
  return ok_status();
}

std::string without_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

std::unique_ptr<Source> gzip_file_source(int fd) { return std::make_unique<GzipFile>(fd); }
std::unique_ptr<Source> gzip_memory_source(std::span<const std::uint8_t> bytes) {
  return std::make_unique<GzipMemory>(bytes);
}
std::unique_ptr<Source> memory_source(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

Result<std::string> checked_path(std::string_view raw) {
  if (raw.empty() || raw.size() > kMaxPath || raw.front() == '/') return invalid();
  if (raw.find('\0') != std::string_view::npos) return invalid();
  std::string out;
  while (!raw.empty()) {
    std::size_t slash = raw.find('/');
    std::string_view part = raw.substr(0, slash);
    raw.remove_prefix(slash == std::string_view::npos ? raw.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.size() > kMaxComponent) return invalid();
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Status checked_link(std::string_view path, std::string_view target) {
  if (path.empty() || target.empty() || target.size() > kMaxPath || target.front() == '/') {
    return invalid();
  }
  if (target.find('\0') != std::string_view::npos) return invalid();
  // Folders above the link's own folder, up to the install folder.
  std::size_t depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  bool named = false;
  while (!target.empty()) {
    std::size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part.size() > kMaxComponent) return invalid();
    if (part == "..") {
      if (named || depth == 0) return invalid();
      --depth;
    } else {
      named = true;
    }
  }
  return ok_status();
}

Reader::Reader(Source& source, Limits limits) : source_(source), limits_(limits) {}

Status Reader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    OV_TRY(std::size_t got, source_.read(out));
    if (got == 0) return invalid();  // truncated
    out = out.subspan(got);
  }
  return ok_status();
}

Status Reader::skip(std::uint64_t count) {
  std::array<std::uint8_t, 16 * 1024> scratch;
  while (count > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
    OV_TRY_STATUS(read_exact(std::span(scratch.data(), n)));
    count -= n;
  }
  return ok_status();
}

Result<std::string> Reader::read_text(std::uint64_t size) {
  if (size > kMaxMetaSize) return invalid();
  std::string text(static_cast<std::size_t>(size), '\0');
  OV_TRY_STATUS(read_exact(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())));
  OV_TRY_STATUS(skip((kBlock - size % kBlock) % kBlock));
  return text;
}

Result<std::optional<Entry>> Reader::next() {
  if (ended_) return std::optional<Entry>();
  OV_TRY_STATUS(skip(remaining_ + padding_));
  remaining_ = 0;
  padding_ = 0;

  Overrides overrides;
  for (;;) {
    Block block;
    OV_TRY_STATUS(read_exact(block));
    if (all_zero(block)) {
      // The end: a second zero block follows, or (written by some tools) nothing.
      ended_ = true;
      return std::optional<Entry>();
    }
    if (!checksum_matches(block)) return invalid();
    std::string_view magic = field(block, 257, 6);
    bool posix = magic == "ustar";
    if (!posix && magic != "ustar ") return invalid();
    if (++entries_ > limits_.max_entries) return invalid();

    auto size = octal(block, 124, 12);
    auto mode = octal(block, 100, 8);
    if (!size || !mode) return invalid();
    char type = static_cast<char>(block[156]);

    if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
      OV_TRY(std::string text, read_text(*size));
      if (type == 'x') {
        OV_TRY_STATUS(read_pax(text, overrides));
      } else if (type == 'L') {
        overrides.path = without_trailing_nuls(std::move(text));
      } else if (type == 'K') {
        overrides.link = without_trailing_nuls(std::move(text));
      }
      // A global header ("g") sets defaults this reader has no use for.
      continue;
    }

    Entry entry;
    switch (type) {
      case '0':
      case '\0':
      case '7':
        entry.kind = Kind::file;
        break;
      case '5':
        entry.kind = Kind::directory;
        break;
      case '2':
        entry.kind = Kind::symlink;
        break;
      default:  // hard links, devices, FIFOs, sparse and volume entries
        return invalid();
    }
    if (overrides.size) size = overrides.size;
    std::string raw_path;
    if (overrides.path) {
      raw_path = *overrides.path;
    } else {
      raw_path = std::string(field(block, 0, 100));
      std::string_view prefix = posix ? field(block, 345, 155) : std::string_view();
      if (!prefix.empty()) raw_path = std::string(prefix) + "/" + raw_path;
    }
    OV_TRY(entry.path, checked_path(raw_path));
    entry.mode = static_cast<std::uint32_t>(*mode & 0777);

    if (entry.kind == Kind::file) {
      if (entry.path.empty() || *size > limits_.max_total_size - total_) return invalid();
      total_ += *size;
      entry.size = *size;
      remaining_ = *size;
      padding_ = (kBlock - *size % kBlock) % kBlock;
    } else {
      if (*size != 0) return invalid();
      if (entry.kind == Kind::symlink) {
        entry.link = overrides.link ? *overrides.link : std::string(field(block, 157, 100));
        OV_TRY_STATUS(checked_link(entry.path, entry.link));
      }
    }
    return std::optional<Entry>(std::move(entry));
  }
}

Result<std::size_t> Reader::read(std::span<std::uint8_t> out) {
  if (remaining_ == 0 || out.empty()) return std::size_t{0};
  if (out.size() > remaining_) out = out.first(static_cast<std::size_t>(remaining_));
  OV_TRY(std::size_t got, source_.read(out));
  if (got == 0) return invalid();
  remaining_ -= got;
  return got;
}

}  // namespace ov::updater::tar

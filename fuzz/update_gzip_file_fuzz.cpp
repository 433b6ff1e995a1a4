// The updater's gzip file source (platform/updater/tar.h, `gzip_file_source`),
// which the install reads the downloaded package through: a real file in a
// folder of the target's own, read in pieces of the input's sizes.
//
// Block of 6 bytes after the front (fuzz/support.h's `Trailer`):
//   u8  bit 0: the front is compressed here first (zlib's gzip writer),
//       else it is the file as it stands; bits 1-2 the level (0, 1, 6 or 9);
//       bits 3-5 how many times the front is repeated before: once mostly,
//       up to 32 times (files past the source's 128 KiB reads)
//   u8  how many bytes of other data follow the compressed stream
//   4 x u8  the sizes asked of the source, in turn (up to 127: that plus 1;
//       from 128: 512 bytes for each step above 127)
//
// Checked beyond not crashing, against zlib's inflate run over the whole
// file at once (a second reading): the source gives exactly the bytes of the
// file's first gzip stream and then its end, whatever follows that stream,
// and refuses ("invalid updater binary format") a file that is not gzip or
// ends inside its stream, having given no byte beyond what the stream holds;
// what the source inflates from a file compressed here is the original.
// At its end the target prints how many inputs reached each path.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/support.h"
#include "platform/updater.h"
#include "platform/updater/tar.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "gzip file source: %s\n", what);
  std::abort();
}
void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

constexpr std::size_t kMaxOutput = std::size_t{64} << 20;

// `bytes` as zlib's gzip writer writes them at `level`.
std::string gzip(std::string_view bytes, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    broken("deflateInit2");
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) broken("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The first gzip stream of `file` inflated in one go: its bytes and whether
// it ended (false: not gzip, damaged, or the file ends inside it).
struct Inflated {
  std::string bytes;
  bool ended = false;
};

Inflated inflate_whole(std::string_view file) {
  Inflated out;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) broken("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  z.avail_in = static_cast<uInt>(file.size());
  std::array<char, 65536> chunk;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = chunk.size();
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.bytes.append(chunk.data(), chunk.size() - z.avail_out);
    if (rc == Z_STREAM_END) {
      out.ended = true;
      break;
    }
    if (rc != Z_OK || out.bytes.size() > kMaxOutput) break;
  }
  inflateEnd(&z);
  return out;
}

enum Path { kWhole, kRefused, kOtherDataAfter, kSeveralReads, kRoundTrip };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ov::fuzz::PrivateDir dir("gzip-file");
  static ov::fuzz::Reached reached({"read whole", "refused", "other data after the stream",
                                    "file past one read", "compressed here, read back"});
  reached.input();
  ov::fuzz::Trailer in(data, size, 6);
  const std::uint8_t mode = in.u8();
  const std::size_t after = in.u8();
  std::array<std::size_t, 4> asks{};
  for (auto& ask : asks) {
    const std::size_t b = in.u8();
    ask = b < 128 ? b + 1 : (b - 127) * 512;
  }
  const bool compress = (mode & 1) != 0;
  std::string original;
  std::string file;
  if (compress) {
    static constexpr unsigned kRepeats[] = {1, 1, 1, 1, 1, 2, 8, 32};
    for (unsigned i = 0; i < kRepeats[(mode >> 3) & 7]; ++i) original += in.front();
    static constexpr int kLevels[] = {0, 1, 6, 9};
    file = gzip(original, kLevels[(mode >> 1) & 3]);
    // Other bytes after the stream: from the front, or blanks.
    for (std::size_t i = 0; i < after; ++i)
      file += in.front().empty() ? ' ' : in.front()[i % in.front().size()];
  } else {
    file = std::string(in.front());
  }

  const std::string path = (dir.path() / "package.tar.gz").string();
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0 && ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()),
          "cannot write the file");
    ::close(fd);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "cannot open the file");
  auto source = ov::updater::tar::gzip_file_source(fd);
  std::string got;
  std::string buffer;
  bool ok = true;
  for (std::size_t i = 0;; ++i) {
    buffer.resize(asks[i % asks.size()]);
    auto n = source->read(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
    if (!n) {
      check(n.error() == ov::updater::kInvalidPackage, "a refusal with another text");
      ok = false;
      break;
    }
    check(*n <= buffer.size(), "more bytes than asked for");
    if (*n == 0) break;
    got.append(buffer.data(), *n);
    if (got.size() > kMaxOutput) break;
  }
  ::close(fd);

  const Inflated whole = inflate_whole(file);
  if (got.size() > kMaxOutput || whole.bytes.size() > kMaxOutput) return 0;  // a bomb: no verdict
  if (whole.ended) {
    check(ok, "a whole stream was refused");
    check(got == whole.bytes, "the bytes differ from the stream's");
    reached.count(kWhole);
    reached.count(kOtherDataAfter, compress && after > 0);
  } else {
    check(!ok, "a file that is not a whole gzip stream was read to its end");
    check(whole.bytes.compare(0, got.size(), got) == 0 && got.size() <= whole.bytes.size(),
          "bytes beyond what the stream holds");
    reached.count(kRefused);
  }
  reached.count(kSeveralReads, file.size() > 128 * 1024);
  if (compress) {
    check(ok && got == original, "a file compressed here does not read back");
    reached.count(kRoundTrip);
  }
  return 0;
}

// The crash journal's tail reader and line sanitiser
// (src/lib/services/crash_journal.h) over any file content, read through a
// memory file as the journal is read through its descriptor. Every line
// comes back trimmed, non-empty and whole (no line feed), at most 20 of them;
// sanitised, each is UTF-8 of at most 8,192 bytes without controls, and
// sanitising again changes nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url/url.h"
#include "src/lib/services/crash_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::crash;
  static const int fd = ::memfd_create("journal", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  auto tail = read_journal_tail(fd);
  if (!tail) std::abort();
  if (tail->size() > kJournalKeptLines) std::abort();
  for (const auto& line : *tail) {
    if (line.empty() || line.find('\n') != std::string::npos) std::abort();
    if (!ov::url::is_valid_utf8(line)) std::abort();
  }
  for (const auto& line : sanitize_journal_lines(*tail)) {
    if (line.empty() || line.size() > kJournalLineMaxBytes) std::abort();
    for (unsigned char c : line)
      if (c < 0x20 || c == 0x7f) std::abort();
    if (sanitize_journal_line(line) != line) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string one = sanitize_journal_line(text);
  if (one.size() > kJournalLineMaxBytes || !ov::url::is_valid_utf8(one)) std::abort();
  return 0;
}

// The crash batch file's reader (src/lib/services/crash_batches.h).
// Re-parses its output: a batch the reader accepts, written in the file's
// compact form, must be read back as the same batch, and fit the file's cap
// when what was read did.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/lib/services/crash_batches.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::crash;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto batch = parse_crash_batch(text);
  if (!batch) return 0;
  const std::string written = write_crash_batch_json(*batch);
  // The writer is never longer than what it read.
  if (size <= kBatchFileCap && written.size() > kBatchFileCap) std::abort();
  auto again = parse_crash_batch(written);
  if (!again || !(*again == *batch)) std::abort();
  (void)batch_json(*batch).dump();
  return 0;
}

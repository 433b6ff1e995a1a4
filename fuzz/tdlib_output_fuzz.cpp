// Routing TDLib's output (src/telegram/tdlib_output.h). Compares two
// implementations: the one-pass scan the receive loop uses must give the
// same header as a full parse into a JSON tree, for every text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/telegram/tdlib_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ov::telegram::scan_tdlib_output(text) != ov::telegram::parse_tdlib_output(text)) std::abort();
  return 0;
}

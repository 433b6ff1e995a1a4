// A page's call text as the GTK command channel reads it: the leading command
// name (all that is read of a call from a foreign origin), then the whole text
// with the arguments' depth bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/common/bounded_json.h"
#include "platform/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ov::leading_string_member(text, "cmd");
  auto parsed = ov::parse_json_bounded(text, ov::shell::kMaxPayloadDepth + 1);
  if (parsed) {
    // What the channel does next with an accepted call: print and copy it.
    (void)parsed.value().dump();
    auto copy = parsed.value();
    (void)copy.size();
  }
  return 0;
}

// The Windows task-list output parser (game detection): any bytes give a
// list of names, each non-empty, valid UTF-8, one line long and without
// upper-case ASCII letters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/version/unicode.h"
#include "platform/windows/tasklist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  for (const auto& name : ov::platform::windows::tasklist_image_names(output)) {
    if (name.empty()) __builtin_trap();
    for (char c : name) {
      if (c == '\n' || (c >= 'A' && c <= 'Z')) __builtin_trap();
    }
    std::string_view rest = name;
    while (!rest.empty()) {
      const auto decoded = ov::unicode::decode_first(rest);
      if (!decoded) __builtin_trap();
      rest.remove_prefix(decoded->length);
    }
  }
  return 0;
}

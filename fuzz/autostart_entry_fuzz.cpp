// The autostart entry reader: any bytes in the user's autostart entry are
// read without a crash or a read outside them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xdg/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ov::platform::xdg::autostart_entry_switched_off(text);
  return 0;
}

// The Windows random generator: BCryptGenRandom with the system's preferred
// generator (no algorithm handle to open or keep).
#include "platform/random.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

namespace ov::platform {
namespace {

class OsRandom final : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override {
    // One call takes at most a ULONG of bytes.
    constexpr std::size_t kChunk = 1u << 30;
    for (std::size_t done = 0; done < out.size();) {
      const std::size_t n = std::min(kChunk, out.size() - done);
      const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(n),
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "BCryptGenRandom failed with status 0x%08lx",
                      static_cast<unsigned long>(status));
        return fail(text);
      }
      done += n;
    }
    return {};
  }
};

}  // namespace

RandomSource& os_random_source() {
  static OsRandom generator;
  return generator;
}

}  // namespace ov::platform

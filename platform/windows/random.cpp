// The Windows random generator: BCryptGenRandom with the system's preferred
// generator (no algorithm handle to open or keep).
#include "platform/random.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace ov::platform {
namespace {

class OsRandom final : public RandomSource {
 public:
  RandomStatus fill(std::span<std::uint8_t> out) override {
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
        return Err{RandomError{static_cast<int>(status), text}};
      }
      done += n;
    }
    return {};
  }
};

}  // namespace

Err<RandomError> random_failure(int code) {
  return Err{RandomError{code, std::system_category().message(code)}};
}

RandomSource& os_random_source() {
  static OsRandom generator;
  return generator;
}

}  // namespace ov::platform

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace ov::platform {
namespace {

class OsRandom final : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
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

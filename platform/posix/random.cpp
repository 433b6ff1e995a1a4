#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace ov::platform {
namespace {

class OsRandom final : public RandomSource {
 public:
  RandomStatus fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return random_failure(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

}  // namespace

Err<RandomError> random_failure(int code) { return Err{RandomError{code, std::strerror(code)}}; }

RandomSource& os_random_source() {
  static OsRandom generator;
  return generator;
}

}  // namespace ov::platform

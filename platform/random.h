// The operating system's random generator, behind a replaceable source so that
// tests can make it fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/common/result.h"

namespace ov::platform {

// A failed draw: the system's error code (errno on this port) and its text.
struct RandomError {
  int code = 0;
  std::string text;
};
using RandomStatus = Result<void, RandomError>;

// The failure for the system error `code`, with the system's text for it.
Err<RandomError> random_failure(int code);

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills every byte or fails with the system's error.
  virtual RandomStatus fill(std::span<std::uint8_t> out) = 0;
};

// The OS generator itself, defined by the platform's backend library
// (getrandom on Linux, BCryptGenRandom on Windows).
RandomSource& os_random_source();

// The process-wide source: the OS generator unless a test replaced it.
RandomSource& random_source();
// Replaces the process-wide source (tests only); nullptr restores the OS one.
// Returns the previous override (nullptr when none).
RandomSource* set_random_source_for_testing(RandomSource* source);

inline RandomStatus fill_random(std::span<std::uint8_t> out) { return random_source().fill(out); }

}  // namespace ov::platform

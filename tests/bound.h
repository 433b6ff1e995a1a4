// The tests' one bound. A test waits for what it expects (an event, a
// state), never for a fixed time; the bound only stops a wait that would
// otherwise last for ever, so that the test fails with its own message rather
// than at CTest's timeout. It must never be what fails a correct client on a
// slow machine, so it scales: `bound(base)` is `base` (what an idle 8-core
// machine needs, with room) times the factor of this run,
//
//   - OV_TEST_BOUND_FACTOR, when set to a number of at least 1;
//   - otherwise the product of 3 in a sanitizer build (ASan and UBSan, the
//     test bodies at -O0), 2 when this process may run on fewer than 4
//     processors (its affinity, as `taskset` sets it), and 2 when CI is set
//     (other than "0" or "false": a shared, loaded host).
//
// What a bound is not for: a test that a thing does NOT happen looks for a
// short fixed while (a slow machine can only make such a test miss a fault,
// never fail a correct client), and a product rule with a time in it is
// tested with a clock the test moves, never by waiting.
//
// The CTest timeouts of the test programs scale alike (ov_test in
// cmake/OvHelpers.cmake), with the factor the tree was configured with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace ov::test {

// The processors this process may run on (on Windows: the machine's).
inline unsigned usable_processors() {
#if !defined(_WIN32)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

inline constexpr bool kSanitizerBuild =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The factor of this run (see above); read once.
inline double bound_factor() {
  static const double factor = [] {
    if (const char* set = std::getenv("OV_TEST_BOUND_FACTOR"); set != nullptr && *set != '\0') {
      char* end = nullptr;
      const double value = std::strtod(set, &end);
      if (end != set && *end == '\0' && value >= 1.0) return value;
    }
    double f = 1.0;
    if (kSanitizerBuild) f *= 3.0;
    if (usable_processors() < 4) f *= 2.0;
    if (const char* ci = std::getenv("CI");
        ci != nullptr && *ci != '\0' && std::string(ci) != "0" && std::string(ci) != "false") {
      f *= 2.0;
    }
    return f;
  }();
  return factor;
}

// `base` times the factor of this run.
template <class Rep, class Period>
std::chrono::milliseconds bound(std::chrono::duration<Rep, Period> base) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(ms.count()) * bound_factor()));
}

}  // namespace ov::test

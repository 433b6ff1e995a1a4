// A stack overflow for the crash tests, in the calling thread.
#pragma once

#include <limits>

namespace ov::crash::testing {

// Recurses until the stack runs out (the limit is never reached); a frame
// of 1 KiB that is used after the call, so no call is a tail call.
[[gnu::noinline]] inline int overflow_stack(int depth = 0,
                                            int limit = std::numeric_limits<int>::max()) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= limit) return frame[0];
  return overflow_stack(depth + 1, limit) + frame[0];
}

}  // namespace ov::crash::testing

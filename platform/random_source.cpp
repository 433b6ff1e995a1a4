// The process-wide random source of platform/random.h: the backend's
// generator (`os_random_source`, one per platform) unless a test replaced it.
// Compiled into each platform's backend library.
#include <atomic>

#include "platform/random.h"

namespace ov::platform {
namespace {
std::atomic<RandomSource*> g_override{nullptr};
}  // namespace

RandomSource& random_source() {
  RandomSource* o = g_override.load();
  return o != nullptr ? *o : os_random_source();
}

RandomSource* set_random_source_for_testing(RandomSource* source) {
  return g_override.exchange(source);
}

}  // namespace ov::platform

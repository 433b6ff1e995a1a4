/*
 * Backs StagedBytes with a wiping allocator. Each block comes from malloc, and on release it is
 * zeroed with libsodium over its full byte size, shown to the test observer if one is set, and
 * then freed. The observer is one process-wide function guarded by one mutex.
 */
#include "src/voice_transcription/staged_bytes.h"

#include <sodium/utils.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace ov::voice {
namespace {

std::mutex g_observer_mutex;
WipeObserver g_observer;

}  // namespace

void wipe_bytes(void* data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void set_wipe_observer_for_testing(WipeObserver observer) {
  std::lock_guard lock(g_observer_mutex);
  g_observer = std::move(observer);
}

namespace detail {

void* wiping_allocate(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void wiping_deallocate(void* data, std::size_t bytes) noexcept {
  if (data == nullptr) return;
  wipe_bytes(data, bytes);
  {
    std::lock_guard lock(g_observer_mutex);
    if (g_observer) g_observer(static_cast<const std::uint8_t*>(data), bytes);
  }
  std::free(data);
}

}  // namespace detail

void release_staged(StagedBytes& bytes) noexcept {
  bytes.clear();
  // Swapping with an empty vector drops the capacity too, so the old block passes through
  // wiping_deallocate now rather than when the vector later dies.
  StagedBytes().swap(bytes);
}

}  // namespace ov::voice

// Byte buffers that hold private audio. Every block the allocator hands back is
// overwritten with zeros over its whole allocated size before it is freed, so
// neither the final buffer of a clip nor the smaller ones it outgrew on the way
// keep audio in freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

namespace ov::voice {

// Zeros `size` bytes at `data` in a way the compiler cannot drop.
void wipe_bytes(void* data, std::size_t size);

// Test hook: called with each block after it was wiped and before it is freed.
using WipeObserver = std::function<void(const std::uint8_t* data, std::size_t size)>;
void set_wipe_observer_for_testing(WipeObserver observer);

namespace detail {
void* wiping_allocate(std::size_t bytes);
void wiping_deallocate(void* data, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(implicit)

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::wiping_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::wiping_deallocate(p, n * sizeof(T)); }

  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

// The staged bytes of one clip. Releasing it (destruction, or `release_staged`)
// wipes its whole capacity.
using StagedBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Wipes and frees the buffer at once and leaves it empty with no capacity.
void release_staged(StagedBytes& bytes) noexcept;

}  // namespace ov::voice

// The largest single allocation the process makes while a watch is on, seen
// through the sanitizers' allocation hooks: the test builds run under
// AddressSanitizer or ThreadSanitizer, whose allocators call them for every
// allocation, a failed one of a huge size excepted. (A limit on the address
// space can't show it there: the sanitizers reserve terabytes of shadow.)
// A build without a sanitizer has no hooks: available() is false.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace tarn::testing {

class AllocationWatch {
 public:
  // Starts a watch (one at a time), the largest seen so far forgotten.
  AllocationWatch() {
    if (available()) largest_seen().store(0);
    watching().store(available());
  }
  ~AllocationWatch() { watching().store(false); }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // True when this build's allocator tells of its allocations.
  static bool available() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(&seen, &freed) != 0;
    return installed;
  }

  // The size of the largest allocation since the watch began, on any thread.
  size_t largest() const { return largest_seen().load(); }

 private:
  static std::atomic<bool>& watching() {
    static std::atomic<bool> on{false};
    return on;
  }
  static std::atomic<size_t>& largest_seen() {
    static std::atomic<size_t> largest{0};
    return largest;
  }
  // Called inside the allocator: no allocation of its own, no lock.
  static void seen(const volatile void*, size_t size) {
    if (!watching().load(std::memory_order_relaxed)) return;
    size_t known = largest_seen().load(std::memory_order_relaxed);
    while (size > known && !largest_seen().compare_exchange_weak(known, size, std::memory_order_relaxed)) {
    }
  }
  static void freed(const volatile void*) {}
};

}  // namespace tarn::testing

// A test-only replacement of the global operator new and delete that can make a chosen
// allocation fail and can check that every block freed while it watches was wiped first.
// Linked only into test programs that link the core statically.
#pragma once

#include <cstddef>

namespace velmora::testing {

struct HeapWatch {
  // False where the replacement is left out (under ThreadSanitizer, whose runtime brings its
  // own operator new); the tests that need it skip themselves then.
  static bool Active() noexcept;
  // Makes the nth allocation from now throw std::bad_alloc (1 = the next one); 0 = none.
  static void FailAt(long nth) noexcept;
  // Makes every allocation of more than bytes fail, as a machine with little memory would;
  // 0 = none.
  static void FailAbove(std::size_t bytes) noexcept;
  // Allocations since the last Reset.
  static long Allocations() noexcept;
  // Starts counting again and forgets what was seen freed.
  static void Reset() noexcept;
  // While on, every freed block must be all zero bytes; UnwipedFrees counts those that were not.
  static void CheckWipes(bool on) noexcept;
  static long UnwipedFrees() noexcept;
  // Blocks allocated and not yet freed since the last Reset.
  static long Live() noexcept;
};

// Arms the watch for one scope.
class FailingAllocation {
 public:
  explicit FailingAllocation(long nth) noexcept {
    HeapWatch::Reset();
    HeapWatch::FailAt(nth);
  }
  ~FailingAllocation() { HeapWatch::FailAt(0); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

}  // namespace velmora::testing

// What the CPU offers of the vector instructions the hex armour and the zero-byte search use,
// asked once of CPUID by each caller that caches its choice. False on a non-x86 build.
#pragma once

#include <atomic>

namespace velmora::cpu {

bool HasSse2() noexcept;
bool HasSsse3() noexcept;
// The CPU's flag and an operating system that saves the YMM registers.
bool HasAvx2() noexcept;

// The path a family of routines runs, chosen from what the CPU has on first use. Not a guarded
// function-local static, whose lock the C++ run time would provide: racing first calls work out
// the same answer, and whichever stores first wins. Constant-initialised, so loading the library
// runs no code for it.
template <typename Path, Path (*Fastest)() noexcept>
class PathChoice {
 public:
  constexpr PathChoice() noexcept = default;

  Path Get() noexcept {
    int current = chosen_.load(std::memory_order_relaxed);
    if (current == Unchosen) {
      const int fastest = static_cast<int>(Fastest());
      // On failure current holds what another thread stored meanwhile.
      if (chosen_.compare_exchange_strong(current, fastest, std::memory_order_relaxed)) current = fastest;
    }
    return static_cast<Path>(current);
  }
  void Set(Path path) noexcept { chosen_.store(static_cast<int>(path), std::memory_order_relaxed); }

 private:
  static constexpr int Unchosen = -1;
  std::atomic<int> chosen_{Unchosen};
};

}  // namespace velmora::cpu

// Everything the library asks of the CPU, in one place: which vector instructions it has (read
// once per family of routines, when that family first chooses its path), the one gate for x86
// code and the one macro that lets a function use instructions the rest of the build may not.
#pragma once

#include <atomic>

// Vector code is built only for x86; elsewhere every family runs its fallback.
#if defined(__x86_64__) || defined(__i386__)
#define VELMORA_X86 1
#endif

// Only the functions that use the instructions carry this, so that the library is built for any
// x86 and still loads and runs on a CPU without them; callers ask the family's IsAvailable first.
#define VELMORA_TARGET(features) __attribute__((target(features)))

namespace velmora::cpu {

// What a CPU offers of the instructions the library uses. avx2 also means that the operating
// system saves the YMM registers.
struct Features {
  bool sse2 = false;
  bool ssse3 = false;
  bool aesNi = false;
  bool avx2 = false;
};

// This CPU's features, from CPUID and XGETBV; all false on a non-x86 build. Each family decides
// its paths from a Features value (IsAvailable(path, features), Fastest(features)), so that the
// decision can be run for any CPU, not only this one.
Features Probe() noexcept;

// The path a family of routines runs, chosen from this CPU's features on first use. Not a
// guarded function-local static, whose lock the C++ run time would provide: racing first calls
// work out the same answer, and whichever stores first wins. Constant-initialised, so loading
// the library runs no code for it.
template <typename Path, Path (*Fastest)(const Features&) noexcept>
class PathChoice {
 public:
  constexpr PathChoice() noexcept = default;

  Path Get() noexcept {
    int current = chosen_.load(std::memory_order_relaxed);
    if (current == Unchosen) {
      const int fastest = static_cast<int>(Fastest(Probe()));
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

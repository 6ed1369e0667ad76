// Everything the library asks of the CPU, in one place: which vector instructions it has (read
// once per family of routines, when that family first chooses its path), the one gate for x86
// code and the one macro that lets a function use instructions the rest of the build may not.
#pragma once

// Vector code is built only for x86; elsewhere every family runs its fallback.
#if defined(__x86_64__) || defined(__i386__)
#define VELMORA_X86 1
#endif

// Only the functions that use the instructions carry this, so that the library is built for any
// x86 and still loads and runs on a CPU without them; callers ask the family's table first.
#define VELMORA_TARGET(features) __attribute__((target(features)))

// Before a loop over the lanes of a group of blocks: only once it is unrolled are the lanes
// registers. -O2 (Debian's build) unrolls no such loop of its own accord and keeps the blocks
// in an array on the stack, which leaves cipher states there and, measured with AES-NI at 4 KiB,
// made CBC decryption six times slower (0.75 ns a byte against 0.13).
#define VELMORA_EVERY_LANE _Pragma("GCC unroll 16")

namespace velmora::cpu {

// Whether this build is for x86, where the vector paths are built.
#if defined(VELMORA_X86)
inline constexpr bool X86 = true;
#else
inline constexpr bool X86 = false;
#endif

// What a CPU offers of the instructions the library uses. avx2 and vaes also mean that the
// operating system saves the YMM registers (XGETBV), avx512f and avx512vl that it saves the
// mask registers and all of ZMM0-31 too: an instruction set whose registers the system does not
// save is one the CPU does not offer.
struct Features {
  bool sse2 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool aesNi = false;
  bool sha = false;  // the SHA extensions: sha256rnds2, sha256msg1, sha256msg2 (and SHA-1's)
  bool avx2 = false;
  bool vaes = false;  // AES rounds on every 128-bit lane of a YMM (and, with AVX-512, ZMM) register
  bool avx512f = false;
  bool avx512vl = false;  // the AVX-512 encodings of 128- and 256-bit operations, XMM/YMM16-31
};

// This CPU's features, from CPUID and XGETBV; all false on a non-x86 build. Each family decides
// its paths from a Features value (crypto/path_table.h), so that the decision can be run for
// any CPU, not only this one.
Features Probe() noexcept;

// Whether a CPU with these features has everything needs asks for.
constexpr bool Covers(const Features& features, const Features& needs) noexcept {
  return (features.sse2 || !needs.sse2) && (features.ssse3 || !needs.ssse3) && (features.sse41 || !needs.sse41) &&
         (features.aesNi || !needs.aesNi) && (features.sha || !needs.sha) && (features.avx2 || !needs.avx2) &&
         (features.vaes || !needs.vaes) && (features.avx512f || !needs.avx512f) &&
         (features.avx512vl || !needs.avx512vl);
}

}  // namespace velmora::cpu

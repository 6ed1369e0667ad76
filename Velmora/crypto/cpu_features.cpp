// CPUID and XGETBV for the vector paths; see cpu_features.h.
#include "crypto/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace velmora::cpu {

bool HasSse2() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}

bool HasSsse3() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // True only with SSE2 too, so callers need no second check.
  return HasSse2() && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}

bool HasAvx2() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // OSXSAVE is tested before XGETBV, which raises an invalid-opcode fault without it.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  // XCR0 bits 1 and 2: the system saves XMM and YMM state. A value of 0x3 masks to 0x2 and is
  // refused.
  if ((low & 0x6) != 0x6) return false;
  // __cpuid_count does not check that leaf 7 exists.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0;
}

}  // namespace velmora::cpu

#else

namespace velmora::cpu {

bool HasSse2() noexcept { return false; }
bool HasSsse3() noexcept { return false; }
bool HasAvx2() noexcept { return false; }

}  // namespace velmora::cpu

#endif

// CPUID and XGETBV; see cpu_features.h.
#include "crypto/runtime/cpu_features.h"

#if defined(VELMORA_X86)
#include <cpuid.h>
#endif

namespace velmora::cpu {

#if defined(VELMORA_X86)

Features Probe() noexcept {
  Features features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.sse2 = (edx & bit_SSE2) != 0;
  features.ssse3 = features.sse2 && (ecx & bit_SSSE3) != 0;
  features.sse41 = features.ssse3 && (ecx & bit_SSE4_1) != 0;
  features.aesNi = features.sse2 && (ecx & bit_AES) != 0;
  const bool avx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  unsigned leaf7ebx = 0, leaf7ecx = 0;
  __cpuid_count(7, 0, eax, leaf7ebx, leaf7ecx, edx);
  // The SHA extensions work on XMM registers alone, which every system that runs SSE2 saves.
  features.sha = features.sse2 && (leaf7ebx & bit_SHA) != 0;
  if (!avx) return features;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  // The operating system saves both the XMM and the YMM registers.
  if ((low & 0x6) != 0x6) return features;
  ebx = leaf7ebx;
  ecx = leaf7ecx;
  features.avx2 = (ebx & bit_AVX2) != 0;
  features.vaes = (ecx & bit_VAES) != 0;
  // The system saves the mask registers, the upper halves of ZMM0-15 and ZMM16-31.
  if ((low & 0xe0) != 0xe0) return features;
  features.avx512f = (ebx & bit_AVX512F) != 0;
  features.avx512vl = features.avx512f && (ebx & bit_AVX512VL) != 0;
  return features;
}

#else

Features Probe() noexcept { return {}; }

#endif

}  // namespace velmora::cpu

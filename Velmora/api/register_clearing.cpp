// The clearing of the registers beyond the compiler's, at run time (register_clearing.h).
#include "api/register_clearing.h"

#include <atomic>

#include "crypto/runtime/cpu_features.h"

namespace velmora::api {
namespace {

#if defined(VELMORA_X86)
// What the CPU has, and the system saves, of the registers wider than SSE's: read once, with
// CPUID and XGETBV. Constant-initialised and not a guarded static; racing first calls store
// the same answer.
enum WideRegisters : int { Unprobed = -1, NoSse = 0, SseOnly = 1, Avx = 2, Avx512 = 3 };
std::atomic<int> wideRegisters{Unprobed};

void Cpuid(unsigned leaf, unsigned subleaf, unsigned (&registers)[4]) noexcept {
  __asm__ __volatile__("cpuid"
                       : "=a"(registers[0]), "=b"(registers[1]), "=c"(registers[2]), "=d"(registers[3])
                       : "a"(leaf), "c"(subleaf));
}

int ProbeWideRegisters() noexcept {
  unsigned registers[4];
  Cpuid(0, 0, registers);
  const unsigned maxLeaf = registers[0];
  Cpuid(1, 0, registers);
  if (((registers[3] >> 26) & 1u) == 0) return NoSse;  // no SSE2 (32-bit code alone may meet that)
  const bool osxsave = (registers[2] >> 27) & 1u;
  const bool avx = (registers[2] >> 28) & 1u;
  if (!osxsave || !avx) return SseOnly;
  unsigned low = 0;
  unsigned high = 0;
  __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 0x6u) != 0x6u) return SseOnly;  // the system saves no YMM state
  if (maxLeaf < 7) return Avx;
  Cpuid(7, 0, registers);
  const bool avx512f = (registers[1] >> 16) & 1u;
  // Opmask, the upper halves of zmm0-15 and zmm16-31: all three saved by the system.
  return avx512f && (low & 0xE0u) == 0xE0u ? Avx512 : Avx;
}

// The SSE registers a call may leave anything in: xmm0-15, or xmm0-7 in 32-bit code, and in the
// Windows x64 convention, where the lower halves of xmm6-15 belong to the caller, xmm0-5.
[[gnu::noinline]] VELMORA_TARGET("sse2") void ClearSseRegisters() noexcept {
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n pxor %%xmm1, %%xmm1\n pxor %%xmm2, %%xmm2\n pxor %%xmm3, %%xmm3\n"
      "pxor %%xmm4, %%xmm4\n pxor %%xmm5, %%xmm5\n" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5");
#if !(defined(_WIN32) && defined(__x86_64__))
  __asm__ __volatile__("pxor %%xmm6, %%xmm6\n pxor %%xmm7, %%xmm7\n" ::: "xmm6", "xmm7");
#if defined(__x86_64__)
  __asm__ __volatile__(
      "pxor %%xmm8, %%xmm8\n pxor %%xmm9, %%xmm9\n pxor %%xmm10, %%xmm10\n pxor %%xmm11, %%xmm11\n"
      "pxor %%xmm12, %%xmm12\n pxor %%xmm13, %%xmm13\n pxor %%xmm14, %%xmm14\n pxor %%xmm15, %%xmm15\n" ::
          : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
#endif
}

// The vector registers whole, as ClearSseRegisters names them, and in the Windows x64
// convention the upper halves of the rest. Elsewhere each register is zeroed by a VEX xor of
// its own, which clears every bit above the 128 it names: zero idioms, cheaper on this kind of
// CPU than vzeroall, which is microcoded.
[[gnu::noinline]] VELMORA_TARGET("avx") void ClearUpperHalves() noexcept {
#if defined(_WIN32) && defined(__x86_64__)
  __asm__ __volatile__("vzeroupper");
  ClearSseRegisters();
#else
  __asm__ __volatile__(
      "vpxor %%xmm0, %%xmm0, %%xmm0\n vpxor %%xmm1, %%xmm1, %%xmm1\n vpxor %%xmm2, %%xmm2, %%xmm2\n"
      "vpxor %%xmm3, %%xmm3, %%xmm3\n vpxor %%xmm4, %%xmm4, %%xmm4\n vpxor %%xmm5, %%xmm5, %%xmm5\n"
      "vpxor %%xmm6, %%xmm6, %%xmm6\n vpxor %%xmm7, %%xmm7, %%xmm7\n" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#if defined(__x86_64__)
  __asm__ __volatile__(
      "vpxor %%xmm8, %%xmm8, %%xmm8\n vpxor %%xmm9, %%xmm9, %%xmm9\n vpxor %%xmm10, %%xmm10, %%xmm10\n"
      "vpxor %%xmm11, %%xmm11, %%xmm11\n vpxor %%xmm12, %%xmm12, %%xmm12\n vpxor %%xmm13, %%xmm13, %%xmm13\n"
      "vpxor %%xmm14, %%xmm14, %%xmm14\n vpxor %%xmm15, %%xmm15, %%xmm15\n" ::
          : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
#endif
}

// zmm16-31 (64-bit code alone has them) and the mask registers, where the C library's EVEX
// string and copy functions leave compare masks of the bytes they read: which bytes of a block
// of the user text or the plaintext were zero, or matched. Cheap enough to clear at each call.
[[gnu::noinline]] VELMORA_TARGET("avx512f") void ClearAvx512Registers() noexcept {
  ClearUpperHalves();
#if defined(__x86_64__)
  // The 128-bit EVEX form clears the whole register as the 512-bit one does, and on CPUs that
  // split 512-bit work in two it is one operation instead of two.
  __asm__ __volatile__(
      "vpxord %%xmm16, %%xmm16, %%xmm16\n vpxord %%xmm17, %%xmm17, %%xmm17\n"
      "vpxord %%xmm18, %%xmm18, %%xmm18\n vpxord %%xmm19, %%xmm19, %%xmm19\n"
      "vpxord %%xmm20, %%xmm20, %%xmm20\n vpxord %%xmm21, %%xmm21, %%xmm21\n"
      "vpxord %%xmm22, %%xmm22, %%xmm22\n vpxord %%xmm23, %%xmm23, %%xmm23\n"
      "vpxord %%xmm24, %%xmm24, %%xmm24\n vpxord %%xmm25, %%xmm25, %%xmm25\n"
      "vpxord %%xmm26, %%xmm26, %%xmm26\n vpxord %%xmm27, %%xmm27, %%xmm27\n"
      "vpxord %%xmm28, %%xmm28, %%xmm28\n vpxord %%xmm29, %%xmm29, %%xmm29\n"
      "vpxord %%xmm30, %%xmm30, %%xmm30\n vpxord %%xmm31, %%xmm31, %%xmm31\n" ::
          : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
            "xmm28", "xmm29", "xmm30", "xmm31");
#endif
  __asm__ __volatile__(
      "kxorw %%k0, %%k0, %%k0\n kxorw %%k1, %%k1, %%k1\n kxorw %%k2, %%k2, %%k2\n kxorw %%k3, %%k3, %%k3\n"
      "kxorw %%k4, %%k4, %%k4\n kxorw %%k5, %%k5, %%k5\n kxorw %%k6, %%k6, %%k6\n kxorw %%k7, %%k7, %%k7\n" ::
          : "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7");
}
#endif

// Clears what the CPU has beyond the registers the compiler clears; the last step of each
// exported function before it returns (and before the compiler's clearing).
void ClearWideRegisters() noexcept {
#if defined(VELMORA_X86)
  int registers = wideRegisters.load(std::memory_order_relaxed);
  if (registers == Unprobed) {
    registers = ProbeWideRegisters();
    wideRegisters.store(registers, std::memory_order_relaxed);
  }
  if (registers == Avx512) {
    ClearAvx512Registers();
  } else if (registers == Avx) {
    ClearUpperHalves();
  } else if (registers == SseOnly) {
    ClearSseRegisters();
  }
#endif
}

}  // namespace

VELMORA_CLEARS_GENERAL_REGISTERS int Cleared(int result) noexcept {
  ClearWideRegisters();
  return result;
}

}  // namespace velmora::api

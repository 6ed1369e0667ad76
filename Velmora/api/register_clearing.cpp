// The clearing of the registers beyond the compiler's, at run time (register_clearing.h).
#include "api/register_clearing.h"

#include <atomic>

#include "crypto/cpu_features.h"

namespace velmora::api {
namespace {

#if defined(VELMORA_X86)
// What the CPU has, and the system saves, of the registers wider than SSE's: read once, with
// CPUID and XGETBV. Constant-initialised and not a guarded static; racing first calls store
// the same answer.
enum WideRegisters : int { Unprobed = -1, SseOnly = 0, Avx = 1, Avx512 = 2 };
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

// The upper halves of the vector registers (and in 32-bit code all of them: the compiler's
// clearing covers their lower halves too). In the Windows x64 convention the lower halves of
// xmm6-15 belong to the caller, so there only the upper halves go.
[[gnu::noinline]] VELMORA_TARGET("avx") void ClearUpperHalves() noexcept {
#if defined(_WIN32) && defined(__x86_64__)
  __asm__ __volatile__("vzeroupper");
#else
  __asm__ __volatile__("vzeroall");
#endif
}

// zmm16-31 (64-bit code alone has them) and the mask registers, where the C library's EVEX
// string and copy functions leave compare masks of the bytes they read: which bytes of a block
// of the user text or the plaintext were zero, or matched. Cheap enough to clear at each call.
[[gnu::noinline]] VELMORA_TARGET("avx512f") void ClearAvx512Registers() noexcept {
  ClearUpperHalves();
#if defined(__x86_64__)
  __asm__ __volatile__(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n vpxord %%zmm17, %%zmm17, %%zmm17\n"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n vpxord %%zmm19, %%zmm19, %%zmm19\n"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n vpxord %%zmm21, %%zmm21, %%zmm21\n"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n vpxord %%zmm23, %%zmm23, %%zmm23\n"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n vpxord %%zmm25, %%zmm25, %%zmm25\n"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n vpxord %%zmm27, %%zmm27, %%zmm27\n"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n vpxord %%zmm29, %%zmm29, %%zmm29\n"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n vpxord %%zmm31, %%zmm31, %%zmm31\n" ::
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
  }
#endif
}

}  // namespace

int Cleared(int result) noexcept {
  ClearWideRegisters();
  return result;
}

}  // namespace velmora::api

// The five exported functions: take the process-wide lock, check the arguments, call the core
// and map the outcome to a result code. Nothing of C++ leaves them: the core throws nothing, and
// exhausted memory comes back as a missing result, answered with VELMORA_RESULT_NO_MEMORY. Once the context is
// torn down (at exit or unload), and on Windows during process termination, every call answers
// VELMORA_RESULT_NOT_READY and touches nothing.
#include "Velmora.h"

#include <atomic>
#include <cstring>

#include "context/cipher_context.h"
#include "crypto/cpu_features.h"
#include "crypto/text_codec.h"
#include "crypto/zero_search.h"
#include "library/library_context.h"

namespace {

static_assert(sizeof(int) == 4, "the exported interface uses 32-bit int");
static_assert(velmora::MaxEncodeInput == VELMORA_MAX_ENCODE_INPUT);
static_assert(velmora::MaxDecodeInput == VELMORA_MAX_DECODE_INPUT);

// Runs body on the context under the lock. A call refused by its arguments alone is answered
// before the context is built, so a refusal never asks the device library; a context that could
// not be built for want of memory answers VELMORA_RESULT_NO_MEMORY. Not noexcept: a host
// thread's forced unwind (its exit or cancellation inside the device library) passes through;
// built without exceptions, the frames run no destructors on the way, and the lock is released
// by the C library's cleanup handler that GetContext sets around the device library's calls.
template <typename Body>
int Guarded(bool refused, Body&& body) {
  const velmora::CallLock lock;
  if (!lock.Held() || velmora::TornDown()) return VELMORA_RESULT_NOT_READY;
  if (refused) return VELMORA_RESULT_REFUSED;
  velmora::CipherContext* context = velmora::GetContext();
  if (context == nullptr) return VELMORA_RESULT_NO_MEMORY;
  return body(*context);
}

// The length of a host's string if it is at most limit, else a value above limit: it looks no
// further than limit + 1 bytes (and never past the aligned block of its terminator).
std::size_t LengthOrPastLimit(const char* text, std::size_t limit) noexcept {
  return velmora::BoundedLength(text, limit + 1);
}

int CopyOut(const velmora::Text& text, char* buffer) noexcept {
  if (buffer == nullptr) return VELMORA_RESULT_REFUSED;
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return VELMORA_RESULT_OK;
}

}  // namespace

// Every exported function returns with the call-used registers cleared, vector registers
// included: the AES code leaves round keys and blocks of text in them, the C library's string
// and copy functions leave pieces of the texts they moved, and the next lazily bound call a
// host makes would save them onto its stack. The compiler's zero_call_used_regs clears the
// general registers and the vector registers of the build's own instruction set (xmm0-15, or
// xmm0-7 in 32-bit code); what the CPU has beyond them is cleared at run time, after the lock
// is released (ClearWideRegisters). (Clang before 15 lacks the attribute; only the sanitizer
// builds use it.)
#if defined(__has_attribute)
#if __has_attribute(zero_call_used_regs)
#define VELMORA_CLEARS_REGISTERS __attribute__((zero_call_used_regs("all")))
#endif
#endif
#ifndef VELMORA_CLEARS_REGISTERS
#define VELMORA_CLEARS_REGISTERS
#endif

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

// A call's result, with the wide registers cleared after everything else it ran.
int Cleared(int result) noexcept {
  ClearWideRegisters();
  return result;
}

}  // namespace

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_SetUserInfo(const char* userText) {
  return Cleared(Guarded(userText == nullptr || userText[0] == '\0', [&](velmora::CipherContext& context) {
    return context.SetUserInfo(userText) ? VELMORA_RESULT_OK : VELMORA_RESULT_NO_MEMORY;
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_EncodeAESCBC(int* length, const char* text) {
  return Cleared(Guarded(false, [&](velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    if (length == nullptr || text == nullptr) return VELMORA_RESULT_REFUSED;
    const std::size_t size = LengthOrPastLimit(text, velmora::MaxEncodeInput);
    if (size > velmora::MaxEncodeInput) return VELMORA_RESULT_REFUSED;
    const velmora::Text* result = context.EncodeText({text, size});
    if (result == nullptr) return VELMORA_RESULT_NO_MEMORY;
    *length = static_cast<int>(result->size() + 1);
    return VELMORA_RESULT_OK;
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_GetEncodedData(char* buffer) {
  return Cleared(Guarded(false, [&](const velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    return CopyOut(context.encodedText, buffer);
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_DecodeAESCBC(int* length, const char* hexText) {
  return Cleared(Guarded(false, [&](velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    if (length == nullptr || hexText == nullptr) return VELMORA_RESULT_REFUSED;
    const std::size_t size = LengthOrPastLimit(hexText, velmora::MaxDecodeInput);
    if (size > velmora::MaxDecodeInput) return VELMORA_RESULT_REFUSED;
    const velmora::Text* result = context.DecodeText({hexText, size});
    if (result == nullptr) return VELMORA_RESULT_NO_MEMORY;
    *length = static_cast<int>(result->size() + 1);
    return VELMORA_RESULT_OK;
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_GetDecodedData(char* buffer) {
  return Cleared(Guarded(false, [&](const velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    return CopyOut(context.decodedText, buffer);
  }));
}

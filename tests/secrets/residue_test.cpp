// No secret outlives a call. Each exported call, and the codec on each AES engine, runs on a
// thread whose stack below the test's frame was zeroed first; afterwards that dead stack must
// hold no 16 bytes in a row of the key text, the vector text, the digest (as text or bytes),
// a round key of either schedule, or the plaintext. On x86-64 Linux every vector register the
// CPU has (xmm0-15, ymm0-15 whole with AVX, zmm0-31 whole with AVX-512, and then the mask
// registers) must hold none either at the return of each exported call: the first lazily bound
// call a host makes next would save them onto its stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Velmora.h"
#include "context/cipher_context.h"
#include "context/key_derivation.h"
#include "crypto/aes/aes256_cbc.h"
#include "crypto/sha256/sha256.h"
#include "support/core_results.h"
#include "support/implementations.h"
#include "support/sanitized.h"
#include "support/threads.h"

namespace velmora {
namespace {

constexpr std::size_t Window = 16;
constexpr std::size_t RegionBytes = 48 * 1024;
// Between the probing frame and the region: room for that frame, which the zeroing must spare.
constexpr std::size_t FrameRoom = 512;

const char* const DeviceId = "device-0001";  // the test device library's identifier
const char* const User = "a user text for the residue test";
// Longer than a block, with no zero byte, so that every window of it is the text's own.
const char Plain[] = "plaintext that must not stay behind in the stack of the thread that encrypted it";

// Every 16-byte window of every secret of one key and the plaintext, with what it belongs to.
class Secrets {
 public:
  explicit Secrets(const DerivedKey& key) {
    Add("the digest text", key.digestHex.data(), key.digestHex.size());
    Add("the encryption round keys", key.roundKeys.encryptRounds, sizeof key.roundKeys.encryptRounds);
    Add("the decryption round keys", key.roundKeys.decryptRounds, sizeof key.roundKeys.decryptRounds);
    std::string digest;
    for (std::size_t i = 0; i < key.digestHex.size(); i += 2) {
      digest += static_cast<char>(std::stoi(std::string(View(key.digestHex).substr(i, 2)), nullptr, 16));
    }
    Add("the digest", digest.data(), digest.size());
    // And as SHA-256's working state holds it at the end: eight words in this CPU's byte order.
    std::string words = digest;
    if (std::endian::native == std::endian::little) {
      for (std::size_t i = 0; i + 4 <= words.size(); i += 4) std::reverse(words.begin() + i, words.begin() + i + 4);
    }
    Add("the digest's words", words.data(), words.size());
    Add("the plaintext", Plain, sizeof Plain - 1);
    Add("the user text", User, std::strlen(User));
  }

  // What the first secret window found in bytes belongs to, and where; empty when none is.
  std::string FindIn(const unsigned char* bytes, std::size_t size) const {
    for (std::size_t i = 0; i + Window <= size; ++i) {
      const auto found = windows_.find(std::string(reinterpret_cast<const char*>(bytes + i), Window));
      if (found != windows_.end()) return owner_.at(*found) + " at offset " + std::to_string(i);
    }
    return {};
  }

 private:
  void Add(const std::string& what, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t i = 0; i + Window <= size; ++i) {
      std::string window(bytes + i, Window);
      windows_.insert(window);
      owner_.emplace(window, what);
    }
  }

  std::unordered_set<std::string> windows_;
  std::unordered_map<std::string, std::string> owner_;
};

// Runs body with its frames below a pad of twice FrameRoom, so that even its shallowest frames
// lie in the probed region.
__attribute__((noinline)) void RunBelowAPad(const std::function<void()>& body) {
  volatile unsigned char pad[2 * FrameRoom];
  pad[0] = 0;
  body();
  pad[sizeof pad - 1] = 0;
}

// Runs body on a new thread and returns a copy of the stack region below the probing frame,
// zeroed before body ran. Only volatile byte loops touch the region, no call.
std::vector<unsigned char> DeadStackAfter(const std::function<void()>& body) {
  std::vector<unsigned char> region(RegionBytes);
  unsigned char* copy = region.data();
  testing::JoinedThread thread([&body, copy] {
    volatile unsigned char marker = 0;
    // Through an integer: the region lies outside every object the compiler knows of.
    auto* base =
        reinterpret_cast<volatile unsigned char*>(reinterpret_cast<std::uintptr_t>(&marker) - FrameRoom - RegionBytes);
    for (std::size_t i = 0; i < RegionBytes; ++i) base[i] = 0;
    RunBelowAPad(body);
    for (std::size_t i = 0; i < RegionBytes; ++i) copy[i] = base[i];
  });
  return region;
}

bool Skipped() {
#if VELMORA_SANITIZED
  return true;  // the sanitizers keep their own state in and beside the stack
#else
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;  // valgrind flags the zeroing
#endif
}

std::optional<DerivedKey> KeyOf(const char* deviceId, const char* user) { return DeriveKey(deviceId, user); }

#if defined(__x86_64__) && defined(__linux__)
// Calls function(first, second) with xmm0 to xmm15 zeroed, and stores them as they are at its
// return: whatever they then hold, the call left there.
extern "C" long CallCapturingVectors(const void* function, const void* first, const void* second,
                                     unsigned char* vectors);
asm(R"(
  .text
  .globl CallCapturingVectors
  .type CallCapturingVectors, @function
CallCapturingVectors:
  push %rbx
  mov %rcx, %rbx
  mov %rdi, %rax
  mov %rsi, %rdi
  mov %rdx, %rsi
  pxor %xmm0, %xmm0
  pxor %xmm1, %xmm1
  pxor %xmm2, %xmm2
  pxor %xmm3, %xmm3
  pxor %xmm4, %xmm4
  pxor %xmm5, %xmm5
  pxor %xmm6, %xmm6
  pxor %xmm7, %xmm7
  pxor %xmm8, %xmm8
  pxor %xmm9, %xmm9
  pxor %xmm10, %xmm10
  pxor %xmm11, %xmm11
  pxor %xmm12, %xmm12
  pxor %xmm13, %xmm13
  pxor %xmm14, %xmm14
  pxor %xmm15, %xmm15
  call *%rax
  movdqu %xmm0, 0(%rbx)
  movdqu %xmm1, 16(%rbx)
  movdqu %xmm2, 32(%rbx)
  movdqu %xmm3, 48(%rbx)
  movdqu %xmm4, 64(%rbx)
  movdqu %xmm5, 80(%rbx)
  movdqu %xmm6, 96(%rbx)
  movdqu %xmm7, 112(%rbx)
  movdqu %xmm8, 128(%rbx)
  movdqu %xmm9, 144(%rbx)
  movdqu %xmm10, 160(%rbx)
  movdqu %xmm11, 176(%rbx)
  movdqu %xmm12, 192(%rbx)
  movdqu %xmm13, 208(%rbx)
  movdqu %xmm14, 224(%rbx)
  movdqu %xmm15, 240(%rbx)
  pop %rbx
  ret
  .size CallCapturingVectors, .-CallCapturingVectors
  .section .note.GNU-stack,"",@progbits
  .text
)");
// The same with every register the CPU has: ymm0-15 whole where it has AVX, zmm0-31 whole and
// the mask registers k0-7 (after the vectors, two bytes each) where it has AVX-512.
extern "C" long CallCapturingYmm(const void* function, const void* first, const void* second, unsigned char* vectors);
extern "C" long CallCapturingZmm(const void* function, const void* first, const void* second, unsigned char* vectors);
asm(R"(
  .text
  .globl CallCapturingYmm
  .type CallCapturingYmm, @function
CallCapturingYmm:
  push %rbx
  mov %rcx, %rbx
  mov %rdi, %rax
  mov %rsi, %rdi
  mov %rdx, %rsi
  vpxor %ymm0, %ymm0, %ymm0
  vpxor %ymm1, %ymm1, %ymm1
  vpxor %ymm2, %ymm2, %ymm2
  vpxor %ymm3, %ymm3, %ymm3
  vpxor %ymm4, %ymm4, %ymm4
  vpxor %ymm5, %ymm5, %ymm5
  vpxor %ymm6, %ymm6, %ymm6
  vpxor %ymm7, %ymm7, %ymm7
  vpxor %ymm8, %ymm8, %ymm8
  vpxor %ymm9, %ymm9, %ymm9
  vpxor %ymm10, %ymm10, %ymm10
  vpxor %ymm11, %ymm11, %ymm11
  vpxor %ymm12, %ymm12, %ymm12
  vpxor %ymm13, %ymm13, %ymm13
  vpxor %ymm14, %ymm14, %ymm14
  vpxor %ymm15, %ymm15, %ymm15
  call *%rax
  vmovdqu %ymm0, 0(%rbx)
  vmovdqu %ymm1, 32(%rbx)
  vmovdqu %ymm2, 64(%rbx)
  vmovdqu %ymm3, 96(%rbx)
  vmovdqu %ymm4, 128(%rbx)
  vmovdqu %ymm5, 160(%rbx)
  vmovdqu %ymm6, 192(%rbx)
  vmovdqu %ymm7, 224(%rbx)
  vmovdqu %ymm8, 256(%rbx)
  vmovdqu %ymm9, 288(%rbx)
  vmovdqu %ymm10, 320(%rbx)
  vmovdqu %ymm11, 352(%rbx)
  vmovdqu %ymm12, 384(%rbx)
  vmovdqu %ymm13, 416(%rbx)
  vmovdqu %ymm14, 448(%rbx)
  vmovdqu %ymm15, 480(%rbx)
  vzeroupper
  pop %rbx
  ret
  .size CallCapturingYmm, .-CallCapturingYmm
  .globl CallCapturingZmm
  .type CallCapturingZmm, @function
CallCapturingZmm:
  push %rbx
  mov %rcx, %rbx
  mov %rdi, %rax
  mov %rsi, %rdi
  mov %rdx, %rsi
  vpxord %zmm0, %zmm0, %zmm0
  vpxord %zmm1, %zmm1, %zmm1
  vpxord %zmm2, %zmm2, %zmm2
  vpxord %zmm3, %zmm3, %zmm3
  vpxord %zmm4, %zmm4, %zmm4
  vpxord %zmm5, %zmm5, %zmm5
  vpxord %zmm6, %zmm6, %zmm6
  vpxord %zmm7, %zmm7, %zmm7
  vpxord %zmm8, %zmm8, %zmm8
  vpxord %zmm9, %zmm9, %zmm9
  vpxord %zmm10, %zmm10, %zmm10
  vpxord %zmm11, %zmm11, %zmm11
  vpxord %zmm12, %zmm12, %zmm12
  vpxord %zmm13, %zmm13, %zmm13
  vpxord %zmm14, %zmm14, %zmm14
  vpxord %zmm15, %zmm15, %zmm15
  vpxord %zmm16, %zmm16, %zmm16
  vpxord %zmm17, %zmm17, %zmm17
  vpxord %zmm18, %zmm18, %zmm18
  vpxord %zmm19, %zmm19, %zmm19
  vpxord %zmm20, %zmm20, %zmm20
  vpxord %zmm21, %zmm21, %zmm21
  vpxord %zmm22, %zmm22, %zmm22
  vpxord %zmm23, %zmm23, %zmm23
  vpxord %zmm24, %zmm24, %zmm24
  vpxord %zmm25, %zmm25, %zmm25
  vpxord %zmm26, %zmm26, %zmm26
  vpxord %zmm27, %zmm27, %zmm27
  vpxord %zmm28, %zmm28, %zmm28
  vpxord %zmm29, %zmm29, %zmm29
  vpxord %zmm30, %zmm30, %zmm30
  vpxord %zmm31, %zmm31, %zmm31
  kxorw %k0, %k0, %k0
  kxorw %k1, %k1, %k1
  kxorw %k2, %k2, %k2
  kxorw %k3, %k3, %k3
  kxorw %k4, %k4, %k4
  kxorw %k5, %k5, %k5
  kxorw %k6, %k6, %k6
  kxorw %k7, %k7, %k7
  call *%rax
  vmovdqu64 %zmm0, 0(%rbx)
  vmovdqu64 %zmm1, 64(%rbx)
  vmovdqu64 %zmm2, 128(%rbx)
  vmovdqu64 %zmm3, 192(%rbx)
  vmovdqu64 %zmm4, 256(%rbx)
  vmovdqu64 %zmm5, 320(%rbx)
  vmovdqu64 %zmm6, 384(%rbx)
  vmovdqu64 %zmm7, 448(%rbx)
  vmovdqu64 %zmm8, 512(%rbx)
  vmovdqu64 %zmm9, 576(%rbx)
  vmovdqu64 %zmm10, 640(%rbx)
  vmovdqu64 %zmm11, 704(%rbx)
  vmovdqu64 %zmm12, 768(%rbx)
  vmovdqu64 %zmm13, 832(%rbx)
  vmovdqu64 %zmm14, 896(%rbx)
  vmovdqu64 %zmm15, 960(%rbx)
  vmovdqu64 %zmm16, 1024(%rbx)
  vmovdqu64 %zmm17, 1088(%rbx)
  vmovdqu64 %zmm18, 1152(%rbx)
  vmovdqu64 %zmm19, 1216(%rbx)
  vmovdqu64 %zmm20, 1280(%rbx)
  vmovdqu64 %zmm21, 1344(%rbx)
  vmovdqu64 %zmm22, 1408(%rbx)
  vmovdqu64 %zmm23, 1472(%rbx)
  vmovdqu64 %zmm24, 1536(%rbx)
  vmovdqu64 %zmm25, 1600(%rbx)
  vmovdqu64 %zmm26, 1664(%rbx)
  vmovdqu64 %zmm27, 1728(%rbx)
  vmovdqu64 %zmm28, 1792(%rbx)
  vmovdqu64 %zmm29, 1856(%rbx)
  vmovdqu64 %zmm30, 1920(%rbx)
  vmovdqu64 %zmm31, 1984(%rbx)
  kmovw %k0, 2048(%rbx)
  kmovw %k1, 2050(%rbx)
  kmovw %k2, 2052(%rbx)
  kmovw %k3, 2054(%rbx)
  kmovw %k4, 2056(%rbx)
  kmovw %k5, 2058(%rbx)
  kmovw %k6, 2060(%rbx)
  kmovw %k7, 2062(%rbx)
  vzeroupper
  pop %rbx
  ret
  .size CallCapturingZmm, .-CallCapturingZmm
  .section .note.GNU-stack,"",@progbits
  .text
)");
// Calls function(first, second) with a marker (all bits set) in zmm16-31 and k0-7, and stores
// those registers as they are at its return (zmm16-31, then k0-7 two bytes each): the library
// clears them at each return, so a marker left there is a register it forgot.
extern "C" long CallMarkingZmm16To31(const void* function, const void* first, const void* second,
                                     unsigned char* registers);
asm(R"(
  .text
  .globl CallMarkingZmm16To31
  .type CallMarkingZmm16To31, @function
CallMarkingZmm16To31:
  push %rbx
  mov %rcx, %rbx
  mov %rdi, %rax
  mov %rsi, %rdi
  mov %rdx, %rsi
  vpternlogd $0xff, %zmm16, %zmm16, %zmm16
  vmovdqa64 %zmm16, %zmm17
  vmovdqa64 %zmm16, %zmm18
  vmovdqa64 %zmm16, %zmm19
  vmovdqa64 %zmm16, %zmm20
  vmovdqa64 %zmm16, %zmm21
  vmovdqa64 %zmm16, %zmm22
  vmovdqa64 %zmm16, %zmm23
  vmovdqa64 %zmm16, %zmm24
  vmovdqa64 %zmm16, %zmm25
  vmovdqa64 %zmm16, %zmm26
  vmovdqa64 %zmm16, %zmm27
  vmovdqa64 %zmm16, %zmm28
  vmovdqa64 %zmm16, %zmm29
  vmovdqa64 %zmm16, %zmm30
  vmovdqa64 %zmm16, %zmm31
  kxnorw %k0, %k0, %k0
  kxnorw %k1, %k1, %k1
  kxnorw %k2, %k2, %k2
  kxnorw %k3, %k3, %k3
  kxnorw %k4, %k4, %k4
  kxnorw %k5, %k5, %k5
  kxnorw %k6, %k6, %k6
  kxnorw %k7, %k7, %k7
  call *%rax
  vmovdqu64 %zmm16, 0(%rbx)
  vmovdqu64 %zmm17, 64(%rbx)
  vmovdqu64 %zmm18, 128(%rbx)
  vmovdqu64 %zmm19, 192(%rbx)
  vmovdqu64 %zmm20, 256(%rbx)
  vmovdqu64 %zmm21, 320(%rbx)
  vmovdqu64 %zmm22, 384(%rbx)
  vmovdqu64 %zmm23, 448(%rbx)
  vmovdqu64 %zmm24, 512(%rbx)
  vmovdqu64 %zmm25, 576(%rbx)
  vmovdqu64 %zmm26, 640(%rbx)
  vmovdqu64 %zmm27, 704(%rbx)
  vmovdqu64 %zmm28, 768(%rbx)
  vmovdqu64 %zmm29, 832(%rbx)
  vmovdqu64 %zmm30, 896(%rbx)
  vmovdqu64 %zmm31, 960(%rbx)
  kmovw %k0, 1024(%rbx)
  kmovw %k1, 1026(%rbx)
  kmovw %k2, 1028(%rbx)
  kmovw %k3, 1030(%rbx)
  kmovw %k4, 1032(%rbx)
  kmovw %k5, 1034(%rbx)
  kmovw %k6, 1036(%rbx)
  kmovw %k7, 1038(%rbx)
  vzeroupper
  pop %rbx
  ret
  .size CallMarkingZmm16To31, .-CallMarkingZmm16To31
  .section .note.GNU-stack,"",@progbits
  .text
)");
// Calls function with the seven arguments at arguments (in rdi, rsi, rdx, rcx, r8, r9 and on the
// stack) and a marker (all bits set) in r10 and r11, and stores the call-used general registers
// but rax as they are at its return (rcx, rdx, rsi, rdi, r8-r11): the library clears them at
// each return, so an argument or a marker left there, or any value, is a register it forgot.
extern "C" long CallCapturingGeneralRegisters(const void* function, const std::uintptr_t* arguments,
                                              std::uint64_t* registers);
asm(R"(
  .text
  .globl CallCapturingGeneralRegisters
  .type CallCapturingGeneralRegisters, @function
CallCapturingGeneralRegisters:
  push %rbx
  push %r12
  mov %rdx, %rbx
  mov %rdi, %rax
  mov %rsi, %r12
  push 48(%r12)
  mov 0(%r12), %rdi
  mov 8(%r12), %rsi
  mov 16(%r12), %rdx
  mov 24(%r12), %rcx
  mov 32(%r12), %r8
  mov 40(%r12), %r9
  mov $-1, %r10
  mov $-1, %r11
  call *%rax
  add $8, %rsp
  mov %rcx, 0(%rbx)
  mov %rdx, 8(%rbx)
  mov %rsi, 16(%rbx)
  mov %rdi, 24(%rbx)
  mov %r8, 32(%rbx)
  mov %r9, 40(%rbx)
  mov %r10, 48(%rbx)
  mov %r11, 56(%rbx)
  pop %r12
  pop %rbx
  ret
  .size CallCapturingGeneralRegisters, .-CallCapturingGeneralRegisters
  .section .note.GNU-stack,"",@progbits
  .text
)");
constexpr bool CapturesVectors = true;

// Which registers this CPU has, and the system saves: 0 SSE alone, 1 AVX, 2 AVX-512.
int WideRegisters() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  return __builtin_cpu_supports("avx") ? 1 : 0;
}
#else
constexpr bool CapturesVectors = false;
#endif

// Results and buffers in static storage, not on the probed stack.
char cipher[VELMORA_MAX_DECODE_INPUT + 1];
char plain[VELMORA_MAX_DECODE_INPUT + 1];
int length = 0;
std::vector<std::string> registerFindings;

template <typename Function, typename First, typename Second>
int Call(const char* what, const Secrets& secrets, Function function, First first, Second second) {
#if defined(__x86_64__) && defined(__linux__)
  alignas(64) static unsigned char vectors[32 * 64 + 8 * 2];
  static const int wide = WideRegisters();
  const auto* f = reinterpret_cast<const void*>(function);
  const auto* a = reinterpret_cast<const void*>(first);
  const auto* b = reinterpret_cast<const void*>(second);
  std::memset(vectors, 0, sizeof vectors);
  long result = 0;
  std::size_t size = 16 * 16;
  if (wide == 2) {
    result = CallCapturingZmm(f, a, b, vectors);
    size = 32 * 64;
  } else if (wide == 1) {
    result = CallCapturingYmm(f, a, b, vectors);
    size = 16 * 32;
  } else {
    result = CallCapturingVectors(f, a, b, vectors);
  }
  const std::string found = secrets.FindIn(vectors, size);
  if (!found.empty()) {
    const std::size_t offset = std::stoul(found.substr(found.rfind(' ') + 1));
    const std::size_t width = wide == 2 ? 64 : wide == 1 ? 32 : 16;
    const char* name = wide == 2 ? "zmm" : wide == 1 ? "ymm" : "xmm";
    registerFindings.push_back(std::string(what) + ": " + found.substr(0, found.find(" at offset")) + " in " + name +
                               std::to_string(offset / width));
  }
  // A mask register left set holds a compare mask of bytes the call read.
  for (int k = 0; wide == 2 && k < 8; ++k) {
    if (vectors[32 * 64 + 2 * k] != 0 || vectors[32 * 64 + 2 * k + 1] != 0)
      registerFindings.push_back(std::string(what) + ": a mask in k" + std::to_string(k));
  }
  return static_cast<int>(result);
#else
  (void)what;
  (void)secrets;
  return function(first, second);
#endif
}

int SetUserInfo(const char* text, const char*) { return KVX_SetUserInfo(text); }
int GetEncoded(char* buffer, const char*) { return KVX_GetEncodedData(buffer); }
int GetDecoded(char* buffer, const char*) { return KVX_GetDecodedData(buffer); }

// A key's calls, in the probe's two-argument form (what each returns is checked by the test).
VelmoraKey* heldKey = nullptr;
std::size_t keyLength = 0;
int CreateKey(const char* user, const char*) { return KVX_CreateKey(&heldKey, user, std::strlen(user)); }
int EncodeWithKey(const char* text, const char*) {
  return KVX_EncodeWithKey(heldKey, text, std::strlen(text), cipher, sizeof cipher, &keyLength);
}
int DecodeWithKey(const char* hex, const char*) {
  return KVX_DecodeWithKey(heldKey, hex, std::strlen(hex), VELMORA_DECODE_STRICT, plain, sizeof plain, &keyLength);
}
int DestroyKey(const char*, const char*) { return KVX_DestroyKey(heldKey); }

TEST(ExportedCalls, LeaveNoSecretInTheDeadStackOrInAVectorRegister) {
  if (Skipped()) GTEST_SKIP() << "the stack probe cannot run under a sanitizer or valgrind";
  const std::optional<DerivedKey> key = KeyOf(DeviceId, User);
  ASSERT_TRUE(key);
  const Secrets secrets(*key);
  // The first calls build the context; the second round runs with the key derived. Encoding and
  // decoding are probed apart, so that what one leaves cannot be hidden by the other's frames.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first calls of the process" : "calls with the key derived");
    int results[5] = {};
    const std::vector<unsigned char> encoding = DeadStackAfter([&] {
      results[0] = Call("KVX_SetUserInfo", secrets, SetUserInfo, User, "");
      results[1] = Call("KVX_EncodeAESCBC", secrets, KVX_EncodeAESCBC, &length, Plain);
      results[2] = Call("KVX_GetEncodedData", secrets, GetEncoded, cipher, "");
    });
    const std::vector<unsigned char> decoding = DeadStackAfter([&] {
      results[3] = Call("KVX_DecodeAESCBC", secrets, KVX_DecodeAESCBC, &length, cipher);
      results[4] = Call("KVX_GetDecodedData", secrets, GetDecoded, plain, "");
    });
    for (int result : results) ASSERT_EQ(result, VELMORA_RESULT_OK);
    ASSERT_STREQ(plain, Plain);
    EXPECT_EQ(secrets.FindIn(encoding.data(), encoding.size()), "") << "found in the dead stack after encoding";
    EXPECT_EQ(secrets.FindIn(decoding.data(), decoding.size()), "") << "found in the dead stack after decoding";
    for (const std::string& finding : registerFindings) ADD_FAILURE() << "in a vector register after " << finding;
    registerFindings.clear();
  }
  if (!CapturesVectors) std::printf("(the vector registers are checked on x86-64 Linux only)\n");
}

TEST(ExportedCalls, AKeysCallsLeaveNoSecretInTheDeadStackOrInAVectorRegister) {
  if (Skipped()) GTEST_SKIP() << "the stack probe cannot run under a sanitizer or valgrind";
  const std::optional<DerivedKey> key = KeyOf(DeviceId, User);
  ASSERT_TRUE(key);
  const Secrets secrets(*key);
  // Creation, encoding and decoding probed apart, each on a stack of its own; the first round is
  // the process's first key.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first key of the process" : "another key");
    int results[4] = {};
    const std::vector<unsigned char> creating =
        DeadStackAfter([&] { results[0] = Call("KVX_CreateKey", secrets, CreateKey, User, ""); });
    const std::vector<unsigned char> encoding =
        DeadStackAfter([&] { results[1] = Call("KVX_EncodeWithKey", secrets, EncodeWithKey, Plain, ""); });
    std::string hex(cipher);
    const std::vector<unsigned char> decoding = DeadStackAfter([&] {
      results[2] = Call("KVX_DecodeWithKey", secrets, DecodeWithKey, hex.c_str(), "");
      results[3] = Call("KVX_DestroyKey", secrets, DestroyKey, "", "");
    });
    for (int result : results) ASSERT_EQ(result, VELMORA_RESULT_OK);
    ASSERT_STREQ(plain, Plain);
    EXPECT_EQ(secrets.FindIn(creating.data(), creating.size()), "") << "found in the dead stack after creating";
    EXPECT_EQ(secrets.FindIn(encoding.data(), encoding.size()), "") << "found in the dead stack after encoding";
    EXPECT_EQ(secrets.FindIn(decoding.data(), decoding.size()), "") << "found in the dead stack after decoding";
    for (const std::string& finding : registerFindings) ADD_FAILURE() << "in a vector register after " << finding;
    registerFindings.clear();
  }
}

TEST(ExportedCalls, ClearZmm16To31AndTheMaskRegistersAtEachReturn) {
  // The secret probes above start from zeroed registers, so they see only what a call leaves of
  // a secret; a register the clearing forgets, and nothing of ours writes, goes unseen there.
#if defined(__x86_64__) && defined(__linux__)
  if (WideRegisters() != 2) GTEST_SKIP() << "this CPU (or valgrind) has no AVX-512: no zmm16-31 or mask registers";
  struct Probe {
    const char* what;
    std::function<long(unsigned char*)> call;
  };
  const auto marking = [](auto function, auto first, auto second) {
    return [=](unsigned char* registers) {
      return CallMarkingZmm16To31(reinterpret_cast<const void*>(function), reinterpret_cast<const void*>(first),
                                  reinterpret_cast<const void*>(second), registers);
    };
  };
  const Probe probes[] = {
      {"KVX_SetUserInfo", marking(SetUserInfo, User, "")},
      {"KVX_EncodeAESCBC", marking(KVX_EncodeAESCBC, &length, Plain)},
      {"KVX_GetEncodedData", marking(GetEncoded, cipher, "")},
      {"KVX_DecodeAESCBC", marking(KVX_DecodeAESCBC, &length, cipher)},
      {"KVX_GetDecodedData", marking(GetDecoded, plain, "")},
      {"a refused KVX_SetUserInfo", marking(SetUserInfo, "", "")},
      {"KVX_CreateKey", marking(CreateKey, User, "")},
      {"KVX_EncodeWithKey", marking(EncodeWithKey, Plain, "")},
      {"KVX_DecodeWithKey", marking(DecodeWithKey, cipher, "")},
      {"KVX_DestroyKey", marking(DestroyKey, "", "")},
  };
  for (const Probe& probe : probes) {
    alignas(64) unsigned char registers[16 * 64 + 8 * 2];
    std::memset(registers, 0, sizeof registers);
    probe.call(registers);
    std::string left;
    for (int r = 0; r < 16; ++r) {
      for (int i = 0; i < 64; ++i) {
        if (registers[64 * r + i] != 0) {
          left += " zmm" + std::to_string(16 + r);
          break;
        }
      }
    }
    for (int k = 0; k < 8; ++k) {
      if (registers[16 * 64 + 2 * k] != 0 || registers[16 * 64 + 2 * k + 1] != 0) left += " k" + std::to_string(k);
    }
    EXPECT_EQ(left, "") << probe.what << " left these registers as the caller set them, or set";
  }
  EXPECT_STREQ(plain, Plain);
#else
  GTEST_SKIP() << "zmm16-31 and the mask registers are probed on x86-64 Linux only";
#endif
}

// The general registers the convention lets a call change, but rax (the result), hold nothing at
// each return of each exported function, called directly: its arguments and what it computed
// with are gone, and so are the markers set before.
TEST(ExportedCalls, ClearTheCallUsedGeneralRegistersAtEachReturn) {
#if VELMORA_SANITIZED
  GTEST_SKIP() << "the sanitizer builds' compiler clears no registers (no zero_call_used_regs), and their "
                  "instrumentation runs after the library's clearing";
#elif defined(__x86_64__) && defined(__linux__)
  static const char* const Names[] = {"rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"};
  const auto word = [](auto value) {
    if constexpr (std::is_pointer_v<decltype(value)>) {
      return reinterpret_cast<std::uintptr_t>(value);
    } else {
      return static_cast<std::uintptr_t>(value);
    }
  };
  int fiveLength = 0;
  VelmoraKey* key = nullptr;
  std::size_t written = 0;
  const auto keyArgument = [&] { return word(key); };
  struct Call {
    const char* what;
    const void* function;
    std::function<std::vector<std::uintptr_t>()> arguments;  // at the call: the key is made by then
  };
  const Call calls[] = {
      {"KVX_SetUserInfo", reinterpret_cast<const void*>(KVX_SetUserInfo), [&] { return std::vector{word(User)}; }},
      {"KVX_EncodeAESCBC", reinterpret_cast<const void*>(KVX_EncodeAESCBC),
       [&] {
         return std::vector{word(&fiveLength), word(Plain)};
       }},
      {"KVX_GetEncodedData", reinterpret_cast<const void*>(KVX_GetEncodedData),
       [&] { return std::vector{word(cipher)}; }},
      {"KVX_DecodeAESCBC", reinterpret_cast<const void*>(KVX_DecodeAESCBC),
       [&] {
         return std::vector{word(&fiveLength), word(cipher)};
       }},
      {"KVX_GetDecodedData", reinterpret_cast<const void*>(KVX_GetDecodedData),
       [&] { return std::vector{word(plain)}; }},
      {"KVX_CreateKey", reinterpret_cast<const void*>(KVX_CreateKey),
       [&] {
         return std::vector{word(&key), word(User), word(std::strlen(User))};
       }},
      {"KVX_EncodeWithKey", reinterpret_cast<const void*>(KVX_EncodeWithKey),
       [&] {
         return std::vector{keyArgument(), word(Plain),         word(std::strlen(Plain)),
                            word(cipher),  word(sizeof cipher), word(&written)};
       }},
      {"KVX_DecodeWithKey", reinterpret_cast<const void*>(KVX_DecodeWithKey),
       [&] {
         return std::vector{
             keyArgument(),      word(cipher),  word(std::strlen(cipher)), word(VELMORA_DECODE_STRICT), word(plain),
             word(sizeof plain), word(&written)};
       }},
      {"KVX_DestroyKey", reinterpret_cast<const void*>(KVX_DestroyKey), [&] { return std::vector{keyArgument()}; }},
  };
  for (const Call& call : calls) {
    std::vector<std::uintptr_t> arguments = call.arguments();
    arguments.resize(7);
    std::uint64_t registers[8] = {};
    EXPECT_EQ(CallCapturingGeneralRegisters(call.function, arguments.data(), registers), VELMORA_RESULT_OK)
        << call.what;
    std::string left;
    for (int r = 0; r < 8; ++r) {
      if (registers[r] != 0) left += std::string(" ") + Names[r];
    }
    EXPECT_EQ(left, "") << call.what << " left these registers as they were, or set";
  }
  EXPECT_STREQ(plain, Plain);
#else
  GTEST_SKIP() << "the general registers are probed on x86-64 Linux only";
#endif
}

// An encode that derives the key and a decode through the context, each on a zeroed stack: what
// they leave below the probe holds no secret.
void ExpectNoSecretInTheDeadStackUnderTheCodec() {
  const std::optional<DerivedKey> key = KeyOf(DeviceId, User);
  ASSERT_TRUE(key);
  const Secrets secrets(*key);
  // The context itself lives in static storage (as the library keeps it, aligned for its round
  // keys): only what the calls leave below the probe counts.
  static std::optional<CipherContext> context;
  context.emplace(testing::Known(DeviceId));
  std::string decoded;
  const std::vector<unsigned char> encoding = DeadStackAfter([&] {
    if (!context->SetUserInfo(User)) return;
    const Text* encoded = context->EncodeText(Plain);
    if (encoded == nullptr) return;
    std::memcpy(cipher, encoded->data(), encoded->size());
    cipher[encoded->size()] = '\0';
  });
  const std::vector<unsigned char> decoding = DeadStackAfter([&] {
    const Text* text = context->DecodeText(cipher);
    if (text != nullptr) decoded.assign(View(*text));
  });
  ASSERT_EQ(decoded, Plain);
  EXPECT_EQ(secrets.FindIn(encoding.data(), encoding.size()), "") << "found in the dead stack after encoding";
  EXPECT_EQ(secrets.FindIn(decoding.data(), decoding.size()), "") << "found in the dead stack after decoding";
}

using Engines = testing::WithEachAesPath;

TEST_P(Engines, LeaveNoSecretInTheDeadStackUnderTheCodec) {
  if (Skipped()) GTEST_SKIP() << "the stack probe cannot run under a sanitizer or valgrind";
  ExpectNoSecretInTheDeadStackUnderTheCodec();
}

// The same with each SHA-256 engine deriving the key.
using DigestEngines = testing::WithEachPath<sha256::Path>;

TEST_P(DigestEngines, LeaveNoSecretInTheDeadStackUnderTheCodec) {
  if (Skipped()) GTEST_SKIP() << "the stack probe cannot run under a sanitizer or valgrind";
  ExpectNoSecretInTheDeadStackUnderTheCodec();
}

INSTANTIATE_TEST_SUITE_P(All, DigestEngines, ::testing::ValuesIn(testing::PathsOf<sha256::Path>()),
                         testing::PathName<sha256::Path>);

TEST_P(Engines, LeaveNoSecretInAnExpandedKeyOnceItIsGone) {
  // The context's expanded key lives in the library's static storage, not on the heap, where
  // the test allocator checks the wipes: its destructor must wipe it.
  const std::optional<DerivedKey> key = KeyOf(DeviceId, User);
  ASSERT_TRUE(key);
  const Secrets secrets(*key);
  alignas(Aes256CbcKey) static unsigned char storage[sizeof(Aes256CbcKey)];
  auto* expanded = ::new (static_cast<void*>(storage)) Aes256CbcKey(key->keyText.data(), key->ivText.data());
  ASSERT_NE(secrets.FindIn(storage, sizeof storage), "") << "the probe does not see the expanded key";
  expanded->~Aes256CbcKey();
  unsigned char after[sizeof storage];
  std::memcpy(after, storage, sizeof after);
  EXPECT_EQ(secrets.FindIn(after, sizeof after), "");
}

INSTANTIATE_TEST_SUITE_P(All, Engines, ::testing::ValuesIn(testing::AllAesPaths), testing::PathName<aes::Path>);

}  // namespace
}  // namespace velmora

// No secret outlives a call. Each exported call, and the codec on each AES engine, runs on a
// thread whose stack below the test's frame was zeroed first; afterwards that dead stack must
// hold no 16 bytes in a row of the key text, the vector text, the digest (as text or bytes),
// a round key of either schedule, or the plaintext. On x86-64 Linux the vector registers at the
// return of each exported call must hold none either: the first lazily bound call a host makes
// next would save them onto its stack.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Velmora.h"
#include "context/cipher_context.h"
#include "context/key_derivation.h"
#include "crypto/aes/aes256_cbc.h"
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
    Add("the plaintext", Plain, sizeof Plain - 1);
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
constexpr bool CapturesVectors = true;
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
  alignas(16) static unsigned char vectors[256];
  const long result =
      CallCapturingVectors(reinterpret_cast<const void*>(function), reinterpret_cast<const void*>(first),
                           reinterpret_cast<const void*>(second), vectors);
  const std::string found = secrets.FindIn(vectors, sizeof vectors);
  if (!found.empty()) registerFindings.push_back(std::string(what) + ": " + found);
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

using Engines = testing::WithEachAesPath;

TEST_P(Engines, LeaveNoSecretInTheDeadStackUnderTheCodec) {
  if (Skipped()) GTEST_SKIP() << "the stack probe cannot run under a sanitizer or valgrind";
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

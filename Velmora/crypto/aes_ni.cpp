// AES-256 CBC with AES-NI. Encryption is serial by nature of CBC; decryption runs four
// independent blocks through the pipeline at once.
#include "crypto/aes_ni.h"

#if defined(VELMORA_HAVE_AESNI)
#include <cpuid.h>
#include <wmmintrin.h>
#include <emmintrin.h>
#endif

namespace velmora::aes_ni {

#if defined(VELMORA_HAVE_AESNI)

bool Supported() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool aes = (ecx & bit_AES) != 0;
  const bool sse2 = (edx & bit_SSE2) != 0;
  return aes && sse2;
}

#define VELMORA_AESNI_TARGET __attribute__((target("aes,sse2")))

namespace {

struct Rounds {
  __m128i key[15];
};

VELMORA_AESNI_TARGET inline void LoadRounds(const std::uint8_t* bytes, Rounds& rounds) noexcept {
  for (int i = 0; i < 15; ++i) rounds.key[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
}

VELMORA_AESNI_TARGET inline void WipeRounds(Rounds& rounds) noexcept {
  for (auto& key : rounds.key) key = _mm_setzero_si128();
  // Keep the stores: the compiler may not see that nothing reads them.
  __asm__ __volatile__("" : : "r"(&rounds) : "memory");
}

}  // namespace

VELMORA_AESNI_TARGET void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  Rounds rounds;
  LoadRounds(key.encryptRounds, rounds);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  for (std::size_t offset = 0; offset < size; offset += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(data + offset);
    chain = _mm_xor_si128(chain, _mm_loadu_si128(block));
    chain = _mm_xor_si128(chain, rounds.key[0]);
    for (int round = 1; round < 14; ++round) chain = _mm_aesenc_si128(chain, rounds.key[round]);
    chain = _mm_aesenclast_si128(chain, rounds.key[14]);
    _mm_storeu_si128(block, chain);
  }
  WipeRounds(rounds);
}

VELMORA_AESNI_TARGET void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  Rounds rounds;
  LoadRounds(key.decryptRounds, rounds);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  std::size_t offset = 0;
  for (; offset + 64 <= size; offset += 64) {
    __m128i* blocks = reinterpret_cast<__m128i*>(data + offset);
    const __m128i c0 = _mm_loadu_si128(blocks + 0), c1 = _mm_loadu_si128(blocks + 1);
    const __m128i c2 = _mm_loadu_si128(blocks + 2), c3 = _mm_loadu_si128(blocks + 3);
    __m128i p0 = _mm_xor_si128(c0, rounds.key[0]), p1 = _mm_xor_si128(c1, rounds.key[0]);
    __m128i p2 = _mm_xor_si128(c2, rounds.key[0]), p3 = _mm_xor_si128(c3, rounds.key[0]);
    for (int round = 1; round < 14; ++round) {
      p0 = _mm_aesdec_si128(p0, rounds.key[round]);
      p1 = _mm_aesdec_si128(p1, rounds.key[round]);
      p2 = _mm_aesdec_si128(p2, rounds.key[round]);
      p3 = _mm_aesdec_si128(p3, rounds.key[round]);
    }
    p0 = _mm_aesdeclast_si128(p0, rounds.key[14]);
    p1 = _mm_aesdeclast_si128(p1, rounds.key[14]);
    p2 = _mm_aesdeclast_si128(p2, rounds.key[14]);
    p3 = _mm_aesdeclast_si128(p3, rounds.key[14]);
    _mm_storeu_si128(blocks + 0, _mm_xor_si128(p0, chain));
    _mm_storeu_si128(blocks + 1, _mm_xor_si128(p1, c0));
    _mm_storeu_si128(blocks + 2, _mm_xor_si128(p2, c1));
    _mm_storeu_si128(blocks + 3, _mm_xor_si128(p3, c2));
    chain = c3;
  }
  for (; offset < size; offset += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(data + offset);
    const __m128i cipher = _mm_loadu_si128(block);
    __m128i plain = _mm_xor_si128(cipher, rounds.key[0]);
    for (int round = 1; round < 14; ++round) plain = _mm_aesdec_si128(plain, rounds.key[round]);
    plain = _mm_aesdeclast_si128(plain, rounds.key[14]);
    _mm_storeu_si128(block, _mm_xor_si128(plain, chain));
    chain = cipher;
  }
  WipeRounds(rounds);
}

#else

bool Supported() noexcept { return false; }
void EncryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}
void DecryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace velmora::aes_ni

// AES-256 CBC with AES-NI. Encryption is serial by nature of CBC; decryption runs several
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

// Each new key half is the old one with every word XORed with all words below it, then XORed
// with the broadcast word from aeskeygenassist.
VELMORA_AESNI_TARGET inline __m128i PrefixXor(__m128i half) noexcept {
  half = _mm_xor_si128(half, _mm_slli_si128(half, 4));
  return _mm_xor_si128(half, _mm_slli_si128(half, 8));
}

// One step of the schedule: the next even round key from the two before it (RotWord, SubWord
// and the round constant on the last word of the odd one), then the next odd round key
// (SubWord alone on the last word of the new even one).
template <int RoundConstant>
VELMORA_AESNI_TARGET inline void ExpandStep(__m128i& even, __m128i& odd, __m128i* out, bool last) noexcept {
  even = _mm_xor_si128(PrefixXor(even), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, RoundConstant), 0xff));
  out[0] = even;
  if (last) return;
  odd = _mm_xor_si128(PrefixXor(odd), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
  out[1] = odd;
}

}  // namespace

VELMORA_AESNI_TARGET void ExpandKey(const std::uint8_t* key, std::uint8_t* encryptRounds,
                                    std::uint8_t* decryptRounds) noexcept {
  Rounds rounds;
  __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  rounds.key[0] = even;
  rounds.key[1] = odd;
  ExpandStep<0x01>(even, odd, rounds.key + 2, false);
  ExpandStep<0x02>(even, odd, rounds.key + 4, false);
  ExpandStep<0x04>(even, odd, rounds.key + 6, false);
  ExpandStep<0x08>(even, odd, rounds.key + 8, false);
  ExpandStep<0x10>(even, odd, rounds.key + 10, false);
  ExpandStep<0x20>(even, odd, rounds.key + 12, false);
  ExpandStep<0x40>(even, odd, rounds.key + 14, true);
  for (int i = 0; i < 15; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(encryptRounds + 16 * i), rounds.key[i]);
    const __m128i inverse = i == 0 || i == 14 ? rounds.key[14 - i] : _mm_aesimc_si128(rounds.key[14 - i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(decryptRounds + 16 * i), inverse);
  }
  even = odd = _mm_setzero_si128();
  WipeRounds(rounds);
}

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

// Blocks decrypted side by side: CBC decryption has no chain between them, and eight keep both
// AES units of current x86 cores busy.
constexpr int Lanes = 8;

VELMORA_AESNI_TARGET void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  Rounds rounds;
  LoadRounds(key.decryptRounds, rounds);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  std::size_t offset = 0;
  for (; offset + 16 * Lanes <= size; offset += 16 * Lanes) {
    __m128i* blocks = reinterpret_cast<__m128i*>(data + offset);
    __m128i cipher[Lanes], plain[Lanes];
    for (int lane = 0; lane < Lanes; ++lane) {
      cipher[lane] = _mm_loadu_si128(blocks + lane);
      plain[lane] = _mm_xor_si128(cipher[lane], rounds.key[0]);
    }
    for (int round = 1; round < 14; ++round) {
      for (int lane = 0; lane < Lanes; ++lane) plain[lane] = _mm_aesdec_si128(plain[lane], rounds.key[round]);
    }
    for (int lane = 0; lane < Lanes; ++lane) plain[lane] = _mm_aesdeclast_si128(plain[lane], rounds.key[14]);
    _mm_storeu_si128(blocks, _mm_xor_si128(plain[0], chain));
    for (int lane = 1; lane < Lanes; ++lane) _mm_storeu_si128(blocks + lane, _mm_xor_si128(plain[lane], cipher[lane - 1]));
    chain = cipher[Lanes - 1];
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
void ExpandKey(const std::uint8_t*, std::uint8_t*, std::uint8_t*) noexcept {}
void EncryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}
void DecryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace velmora::aes_ni

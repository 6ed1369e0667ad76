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
  // __get_cpuid returns 0 when the CPU does not offer leaf 1, which counts as unsupported.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool aes = (ecx & bit_AES) != 0;
  const bool sse2 = (edx & bit_SSE2) != 0;
  return aes && sse2;
}

// Enables the instructions for the marked functions alone, so Supported itself can run on a CPU
// without them.
#define VELMORA_AESNI_TARGET __attribute__((target("aes,sse2")))

namespace {

struct Rounds {
  __m128i key[Aes256RoundKeys];
};

// The aligned load faults on an address that is not a multiple of 16; alignas(16) on both
// schedules in Aes256CbcKey guarantees it.
VELMORA_AESNI_TARGET inline void LoadRounds(const std::uint8_t* bytes, Rounds& rounds) noexcept {
  for (int i = 0; i < Aes256RoundKeys; ++i) rounds.key[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
}

// Clears the local copy of the schedule, which the key's own destructor does not reach.
VELMORA_AESNI_TARGET inline void WipeRounds(Rounds& rounds) noexcept {
  for (auto& key : rounds.key) key = _mm_setzero_si128();
  // Keep the stores: the compiler may not see that nothing reads them.
  __asm__ __volatile__("" : : "r"(&rounds) : "memory");
}

}  // namespace

VELMORA_AESNI_TARGET void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  Rounds rounds;
  LoadRounds(key.encryptRounds, rounds);
  // Unaligned load, since iv carries no alignas; data may likewise start anywhere.
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  for (std::size_t offset = 0; offset < size; offset += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(data + offset);
    chain = _mm_xor_si128(chain, _mm_loadu_si128(block));
    chain = _mm_xor_si128(chain, rounds.key[0]);
    // Rounds 1 to 13; the final round has its own instruction because it omits MixColumns.
    for (int round = 1; round < Aes256Rounds; ++round) chain = _mm_aesenc_si128(chain, rounds.key[round]);
    chain = _mm_aesenclast_si128(chain, rounds.key[Aes256Rounds]);
    _mm_storeu_si128(block, chain);
  }
  WipeRounds(rounds);
}

// Blocks decrypted side by side: CBC decryption has no chain between them, and eight keep both
// AES units of current x86 cores busy.
constexpr int Lanes = 8;

VELMORA_AESNI_TARGET void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  Rounds rounds;
  // aesdec implements the equivalent inverse cipher, so it needs decryptRounds, already in order
  // of use, and not encryptRounds read backwards.
  LoadRounds(key.decryptRounds, rounds);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  std::size_t offset = 0;
  // For 176 bytes this runs once, over 128, and leaves three blocks to the loop below.
  for (; offset + 16 * Lanes <= size; offset += 16 * Lanes) {
    __m128i* blocks = reinterpret_cast<__m128i*>(data + offset);
    __m128i cipher[Lanes], plain[Lanes];
    for (int lane = 0; lane < Lanes; ++lane) {
      cipher[lane] = _mm_loadu_si128(blocks + lane);
      plain[lane] = _mm_xor_si128(cipher[lane], rounds.key[0]);
    }
    for (int round = 1; round < Aes256Rounds; ++round) {
      for (int lane = 0; lane < Lanes; ++lane) plain[lane] = _mm_aesdec_si128(plain[lane], rounds.key[round]);
    }
    for (int lane = 0; lane < Lanes; ++lane) plain[lane] = _mm_aesdeclast_si128(plain[lane], rounds.key[Aes256Rounds]);
    _mm_storeu_si128(blocks, _mm_xor_si128(plain[0], chain));
    // Each lane needs the ciphertext before it, which the stores are overwriting in data; the
    // copies in cipher make the store order harmless.
    for (int lane = 1; lane < Lanes; ++lane) _mm_storeu_si128(blocks + lane, _mm_xor_si128(plain[lane], cipher[lane - 1]));
    // The group's last ciphertext block links to the next group or to the single-block loop.
    chain = cipher[Lanes - 1];
  }
  // Takes the zero to seven blocks left over, with the same rounds one block at a time.
  for (; offset < size; offset += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(data + offset);
    const __m128i cipher = _mm_loadu_si128(block);
    __m128i plain = _mm_xor_si128(cipher, rounds.key[0]);
    for (int round = 1; round < Aes256Rounds; ++round) plain = _mm_aesdec_si128(plain, rounds.key[round]);
    plain = _mm_aesdeclast_si128(plain, rounds.key[Aes256Rounds]);
    _mm_storeu_si128(block, _mm_xor_si128(plain, chain));
    chain = cipher;
  }
  WipeRounds(rounds);
}

#else

// In a build without AES-NI this false keeps Fastest and SelectAesImplementation from choosing the
// path, so the empty bodies below serve only to satisfy the linker.
bool Supported() noexcept { return false; }
void EncryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}
void DecryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace velmora::aes_ni

// AES-256 CBC with AES-NI. Encryption is serial by nature of CBC; decryption runs several
// independent blocks through the pipeline at once.
#include "crypto/aes/aes_ni.h"

#include "crypto/runtime/cpu_features.h"

#if defined(VELMORA_X86) && defined(VELMORA_HAVE_AESNI)
#define VELMORA_AES_NI 1
#include <emmintrin.h>
#include <wmmintrin.h>

#include <cstring>

#include "crypto/codec/hex_vector.h"
#include "crypto/runtime/secure_bytes.h"
#endif

namespace velmora::aes_ni {

#if defined(VELMORA_AES_NI)

namespace {

// The round keys are read from the key itself (16-byte aligned), so that each round can take
// its key as a memory operand: no copy on the stack, and no register held for it where there
// are only eight (32-bit x86).
VELMORA_TARGET("aes,sse2") inline __m128i RoundKey(const std::uint8_t* rounds, int round) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(rounds + 16 * round));
}

VELMORA_TARGET("aes,sse2") inline __m128i EncryptBlock(const std::uint8_t* rounds, __m128i block) noexcept {
  block = _mm_xor_si128(block, RoundKey(rounds, 0));
  for (int round = 1; round < Aes256Rounds; ++round) block = _mm_aesenc_si128(block, RoundKey(rounds, round));
  return _mm_aesenclast_si128(block, RoundKey(rounds, Aes256Rounds));
}

// Lanes blocks decrypted side by side, from in to out (which may be the same): CBC decryption
// has no chain between them. The last round takes its key XORed with the previous ciphertext
// block, which does the CBC step in the same instruction and needs no register per lane for the
// ciphertext. The lanes finish from the last, so that in place each block is still ciphertext
// when the next one reads it.
template <int Lanes>
VELMORA_TARGET("aes,sse2")
inline void DecryptGroup(const std::uint8_t* rounds, const std::uint8_t* in, std::uint8_t* out,
                         __m128i& chain) noexcept {
  const auto* blocks = reinterpret_cast<const __m128i*>(in);
  auto* target = reinterpret_cast<__m128i*>(out);
  __m128i state[Lanes];
  VELMORA_EVERY_LANE
  for (int lane = 0; lane < Lanes; ++lane)
    state[lane] = _mm_xor_si128(_mm_loadu_si128(blocks + lane), RoundKey(rounds, 0));
  for (int round = 1; round < Aes256Rounds; ++round) {
    VELMORA_EVERY_LANE
    for (int lane = 0; lane < Lanes; ++lane) state[lane] = _mm_aesdec_si128(state[lane], RoundKey(rounds, round));
  }
  const __m128i next = _mm_loadu_si128(blocks + Lanes - 1);
  VELMORA_EVERY_LANE
  for (int lane = Lanes - 1; lane > 0; --lane) {
    const __m128i last = _mm_xor_si128(RoundKey(rounds, Aes256Rounds), _mm_loadu_si128(blocks + lane - 1));
    _mm_storeu_si128(target + lane, _mm_aesdeclast_si128(state[lane], last));
  }
  _mm_storeu_si128(target, _mm_aesdeclast_si128(state[0], _mm_xor_si128(RoundKey(rounds, Aes256Rounds), chain)));
  chain = next;
}

// The last blocks, fewer than a full group, as one group of their number.
template <int Lanes>
VELMORA_TARGET("aes,sse2")
inline void DecryptTail(const std::uint8_t* rounds, const std::uint8_t* in, std::uint8_t* out, __m128i& chain,
                        std::size_t blocks) noexcept {
  if constexpr (Lanes > 0) {
    if (blocks == Lanes) return DecryptGroup<Lanes>(rounds, in, out, chain);
    DecryptTail<Lanes - 1>(rounds, in, out, chain, blocks);
  }
}

// The schedule while it is built; wiped before the function returns.
struct Rounds {
  __m128i key[Aes256RoundKeys];
};

VELMORA_TARGET("aes,sse2") inline void WipeRounds(Rounds& rounds) noexcept {
  for (auto& key : rounds.key) key = _mm_setzero_si128();
  // Keep the stores: the compiler may not see that nothing reads them.
  __asm__ __volatile__("" : : "r"(&rounds) : "memory");
}

// Each new key half is the old one with every word XORed with all words below it, then XORed
// with the broadcast word from aeskeygenassist.
VELMORA_TARGET("aes,sse2") inline __m128i PrefixXor(__m128i half) noexcept {
  half = _mm_xor_si128(half, _mm_slli_si128(half, 4));
  return _mm_xor_si128(half, _mm_slli_si128(half, 8));
}

// One step of the schedule: the next even round key from the two before it (RotWord, SubWord
// and the round constant on the last word of the odd one), then the next odd round key
// (SubWord alone on the last word of the new even one).
template <int RoundConstant>
VELMORA_TARGET("aes,sse2")
inline void ExpandStep(__m128i& even, __m128i& odd, __m128i* out, bool last) noexcept {
  even = _mm_xor_si128(PrefixXor(even), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, RoundConstant), 0xff));
  out[0] = even;
  if (last) return;
  odd = _mm_xor_si128(PrefixXor(odd), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
  out[1] = odd;
}

}  // namespace

VELMORA_TARGET("aes,sse2")
void ExpandKey(const std::uint8_t* key, std::uint8_t* encryptRounds, std::uint8_t* decryptRounds) noexcept {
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
  ExpandStep<0x40>(even, odd, rounds.key + Aes256Rounds, true);
  for (int i = 0; i < Aes256RoundKeys; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(encryptRounds + 16 * i), rounds.key[i]);
    const __m128i inverse =
        i == 0 || i == Aes256Rounds ? rounds.key[Aes256Rounds - i] : _mm_aesimc_si128(rounds.key[Aes256Rounds - i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(decryptRounds + 16 * i), inverse);
  }
  // Only the schedule in memory is wiped: what the registers held is not for C++ to clear.
  WipeRounds(rounds);
}

VELMORA_TARGET("aes,sse2") void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  for (std::size_t offset = 0; offset < size; offset += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(data + offset);
    chain = EncryptBlock(key.encryptRounds, _mm_xor_si128(chain, _mm_loadu_si128(block)));
    _mm_storeu_si128(block, chain);
  }
}

// Each block is armoured as it leaves the cipher: the digits of one block are worked out while
// the chain of the next goes through its rounds, so the armour costs next to nothing.
VELMORA_TARGET("aes,sse2")
void EncryptCbcToHex(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                     char* hex) noexcept {
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  std::size_t offset = 0;
  for (; offset + 16 <= size; offset += 16) {
    chain = EncryptBlock(key.encryptRounds,
                         _mm_xor_si128(chain, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + offset))));
    hex_vector::StoreDigits(chain, hex + 2 * offset);
  }
  // The rest of the text, completed with zero bytes, then whole blocks of zero bytes.
  std::uint8_t last[16] = {};
  std::memcpy(last, text + offset, size - offset);
  for (; offset < padded; offset += 16) {
    chain =
        EncryptBlock(key.encryptRounds, _mm_xor_si128(chain, _mm_loadu_si128(reinterpret_cast<const __m128i*>(last))));
    hex_vector::StoreDigits(chain, hex + 2 * offset);
    std::memset(last, 0, sizeof last);
  }
  Wipe(last, sizeof last);
}

// Groups of eight blocks keep both AES units of current x86-64 cores busy. 32-bit x86 has eight
// XMM registers: seven lanes leave one for the last round's key, while eight spill (measured on
// an AMD EPYC under wine, CBC decryption alone at 4 KiB: 4 lanes 0.17 ns/B, 6 0.16, 7 0.156 as
// fast as the 64-bit build, 8 0.26).
constexpr int Lanes =
#if defined(__x86_64__)
    8;
#else
    7;
#endif

VELMORA_TARGET("aes,sse2") void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  std::size_t offset = 0;
  for (; offset + 16 * Lanes <= size; offset += 16 * Lanes) {
    DecryptGroup<Lanes>(key.decryptRounds, data + offset, data + offset, chain);
  }
  DecryptTail<Lanes - 1>(key.decryptRounds, data + offset, data + offset, chain, (size - offset) / 16);
}

#else

void ExpandKey(const std::uint8_t*, std::uint8_t*, std::uint8_t*) noexcept {}
void EncryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}
void DecryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}
void EncryptCbcToHex(const Aes256CbcKey&, const std::uint8_t*, std::size_t, std::size_t, char*) noexcept {}

#endif

}  // namespace velmora::aes_ni

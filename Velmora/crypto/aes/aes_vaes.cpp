// AES-256 CBC decryption with VAES; see aes_vaes.h. Like the AES-NI engine's, every round is an
// instruction with no table and no branch on the data: the rounds of a block take the same time
// whatever it holds, and only the length of the text decides which code runs.
#include "crypto/aes/aes_vaes.h"

#include "crypto/runtime/cpu_features.h"

#if defined(VELMORA_X86) && defined(VELMORA_HAVE_AESNI)
#define VELMORA_VAES 1
#include <immintrin.h>
#endif

// Everything the 256-bit code uses, and the 512-bit code on top of it.
#define VELMORA_VAES_256 VELMORA_TARGET("aes,avx2,vaes")
#define VELMORA_VAES_512 VELMORA_TARGET("aes,avx2,vaes,avx512f,avx512vl")

namespace velmora::aes_vaes {

#if defined(VELMORA_VAES)

namespace {

// Each round key is broadcast to every lane from the key itself as it is used: one load a round
// for a whole group, and no copy of the schedule in registers or on the stack.
VELMORA_VAES_256 inline __m128i Key128(const std::uint8_t* rounds, int round) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(rounds + 16 * round));
}
VELMORA_VAES_256 inline __m256i Key256(const std::uint8_t* rounds, int round) noexcept {
  return _mm256_broadcastsi128_si256(Key128(rounds, round));
}
// (The unmasked forms of the 512-bit broadcast and valignq start from gcc's "undefined" vector,
// which gcc 12 then warns of as uninitialised; a mask of all lanes is the same instruction.)
constexpr __mmask16 AllWords = 0xffff;
constexpr __mmask8 AllQuadwords = 0xff;
VELMORA_VAES_512 inline __m512i Broadcast512(__m128i block) noexcept {
  return _mm512_maskz_broadcast_i32x4(AllWords, block);
}
VELMORA_VAES_512 inline __m512i Key512(const std::uint8_t* rounds, int round) noexcept {
  return Broadcast512(Key128(rounds, round));
}

VELMORA_VAES_256 inline __m128i Load128(const std::uint8_t* at) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
VELMORA_VAES_256 inline __m256i Load256(const std::uint8_t* at) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
VELMORA_VAES_512 inline __m512i Load512(const std::uint8_t* at) noexcept { return _mm512_loadu_si512(at); }

// One block, the last of an odd number, in place; chain is the ciphertext block before it.
VELMORA_VAES_256 inline void DecryptBlock(const std::uint8_t* rounds, std::uint8_t* data, __m128i& chain) noexcept {
  const __m128i cipher = Load128(data);
  __m128i state = _mm_xor_si128(cipher, Key128(rounds, 0));
  for (int round = 1; round < Aes256Rounds; ++round) state = _mm_aesdec_si128(state, Key128(rounds, round));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data),
                   _mm_aesdeclast_si128(state, _mm_xor_si128(Key128(rounds, Aes256Rounds), chain)));
  chain = cipher;
}

// Lanes registers of two blocks each, in place, as the AES-NI engine's groups: the last round
// takes its key XORed with the ciphertext blocks before its own (one block back: an unaligned
// load, and for the first register the chain and the group's first block), and the registers
// finish from the last, so that each still reads ciphertext.
template <int Lanes>
VELMORA_VAES_256 inline void DecryptPairs(const std::uint8_t* rounds, std::uint8_t* data, __m128i& chain) noexcept {
  __m256i state[Lanes];
  const __m256i first = Key256(rounds, 0);
  VELMORA_EVERY_LANE
  for (int lane = 0; lane < Lanes; ++lane) state[lane] = _mm256_xor_si256(Load256(data + 32 * lane), first);
  for (int round = 1; round < Aes256Rounds; ++round) {
    const __m256i key = Key256(rounds, round);
    VELMORA_EVERY_LANE
    for (int lane = 0; lane < Lanes; ++lane) state[lane] = _mm256_aesdec_epi128(state[lane], key);
  }
  const __m256i last = Key256(rounds, Aes256Rounds);
  const __m128i next = Load128(data + 32 * Lanes - 16);
  VELMORA_EVERY_LANE
  for (int lane = Lanes - 1; lane > 0; --lane) {
    const __m256i before = Load256(data + 32 * lane - 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + 32 * lane),
                        _mm256_aesdeclast_epi128(state[lane], _mm256_xor_si256(last, before)));
  }
  const __m256i before = _mm256_inserti128_si256(_mm256_castsi128_si256(chain), Load128(data), 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(data),
                      _mm256_aesdeclast_epi128(state[0], _mm256_xor_si256(last, before)));
  chain = next;
}

// Fewer than Lanes + 1 pairs, as one group of their number.
template <int Lanes>
VELMORA_VAES_256 inline void DecryptPairsTail(const std::uint8_t* rounds, std::uint8_t* data, __m128i& chain,
                                              std::size_t pairs) noexcept {
  if constexpr (Lanes > 0) {
    if (pairs == Lanes) return DecryptPairs<Lanes>(rounds, data, chain);
    DecryptPairsTail<Lanes - 1>(rounds, data, chain, pairs);
  }
}

// Eight registers (sixteen blocks) keep both AES units of current x86-64 cores busy through
// the rounds' latency, and leave room in the sixteen YMM registers for the key and the last
// round's operands, so nothing spills; 32-bit code has eight, and runs four.
constexpr int PairLanes =
#if defined(__x86_64__)
    8;
#else
    4;
#endif

// The blocks after the last full group: as many pairs as there are, then the odd one.
VELMORA_VAES_256 inline void DecryptRest(const std::uint8_t* rounds, std::uint8_t* data, std::size_t blocks,
                                         __m128i& chain) noexcept {
  DecryptPairsTail<PairLanes - 1>(rounds, data, chain, blocks / 2);
  if (blocks % 2 != 0) DecryptBlock(rounds, data + 32 * (blocks / 2), chain);
}

#if defined(__x86_64__)

// Lanes registers of four blocks each, as DecryptPairs; the blocks before the first register's
// are the chain's and the register's first three (valignq of the two).
template <int Lanes>
VELMORA_VAES_512 inline void DecryptQuads(const std::uint8_t* rounds, std::uint8_t* data, __m128i& chain) noexcept {
  __m512i state[Lanes];
  const __m512i first = Key512(rounds, 0);
  VELMORA_EVERY_LANE
  for (int lane = 0; lane < Lanes; ++lane) state[lane] = _mm512_xor_si512(Load512(data + 64 * lane), first);
  for (int round = 1; round < Aes256Rounds; ++round) {
    const __m512i key = Key512(rounds, round);
    VELMORA_EVERY_LANE
    for (int lane = 0; lane < Lanes; ++lane) state[lane] = _mm512_aesdec_epi128(state[lane], key);
  }
  const __m512i last = Key512(rounds, Aes256Rounds);
  const __m128i next = Load128(data + 64 * Lanes - 16);
  VELMORA_EVERY_LANE
  for (int lane = Lanes - 1; lane > 0; --lane) {
    const __m512i before = Load512(data + 64 * lane - 16);
    _mm512_storeu_si512(data + 64 * lane, _mm512_aesdeclast_epi128(state[lane], _mm512_xor_si512(last, before)));
  }
  const __m512i before = _mm512_maskz_alignr_epi64(AllQuadwords, Load512(data), Broadcast512(chain), 6);
  _mm512_storeu_si512(data, _mm512_aesdeclast_epi128(state[0], _mm512_xor_si512(last, before)));
  chain = next;
}

// Four ZMM registers (sixteen blocks) in flight, each round one load and four rounds.
constexpr int QuadLanes = 4;

#endif

}  // namespace

VELMORA_VAES_256 void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  __m128i chain = Load128(key.iv);
  std::size_t offset = 0;
  for (; offset + 32 * PairLanes <= size; offset += 32 * PairLanes) {
    DecryptPairs<PairLanes>(key.decryptRounds, data + offset, chain);
  }
  DecryptRest(key.decryptRounds, data + offset, (size - offset) / 16, chain);
  // gcc adds no vzeroupper to a function made AVX by its attribute alone: without it the SSE
  // code after it would pay for the dirty upper halves. (The exported functions clear all of
  // every vector register on return.)
  _mm256_zeroupper();
}

#if defined(__x86_64__)

VELMORA_VAES_512 void DecryptCbc512(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  __m128i chain = Load128(key.iv);
  std::size_t offset = 0;
  for (; offset + 64 * QuadLanes <= size; offset += 64 * QuadLanes) {
    DecryptQuads<QuadLanes>(key.decryptRounds, data + offset, chain);
  }
  DecryptRest(key.decryptRounds, data + offset, (size - offset) / 16, chain);
  _mm256_zeroupper();  // as in DecryptCbc
}

#else

// Never chosen: the row is not built for 32-bit code.
void DecryptCbc512(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}

#endif

#else

void DecryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}
void DecryptCbc512(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace velmora::aes_vaes

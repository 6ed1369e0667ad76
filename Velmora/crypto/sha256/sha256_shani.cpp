// The compression function on the SHA extensions, in the arrangement Intel's description of
// them sets out: the state as two registers, ABEF and CDGH, each sha256rnds2 two rounds with
// the message words plus round constants of xmm0, and the schedule four words at a time,
// sha256msg1 and sha256msg2 around the W[t-7] terms.
#include "crypto/sha256/sha256_shani.h"

#include "crypto/runtime/cpu_features.h"
#include "crypto/sha256/sha256.h"

#if defined(VELMORA_X86)
#include <immintrin.h>
#endif

namespace velmora::sha256_shani {

#if defined(VELMORA_X86)

VELMORA_TARGET("sha,sse4.1,ssse3")
void Compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept {
  // Each 32-bit word of the message is big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // H0..H3 and H4..H7 into ABEF and CDGH, high word first.
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (; count != 0; --count, blocks += Sha256BlockBytes) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i words[4];
    VELMORA_EVERY_LANE
    for (int i = 0; i < 4; ++i) {
      words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
    }
    // Four rounds a turn; words[group % 4] holds W[4 group .. 4 group + 3], and once its rounds
    // are done it becomes the words four groups on.
    VELMORA_EVERY_LANE
    for (int group = 0; group < 16; ++group) {
      __m128i message = _mm_add_epi32(
          words[group & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256::RoundConstants + 4 * group)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0e);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
      if (group < 12) {
        const __m128i& next = words[(group + 1) & 3];
        const __m128i& third = words[(group + 2) & 3];
        const __m128i& last = words[(group + 3) & 3];
        words[group & 3] = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(words[group & 3], next), _mm_alignr_epi8(last, third, 4)), last);
      }
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

// Never called: the path is not built here (its table row says so).
void Compress(std::uint32_t*, const std::uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace velmora::sha256_shani

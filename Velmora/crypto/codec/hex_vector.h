// Hexadecimal digits of 16 bytes in SSE2 registers, shared by the vector hex armour and by the
// AES-NI encryption that armours each block as it leaves the cipher. Only code that has checked
// the CPU for SSE2 may call these; they carry the target attribute, so that the rest of the
// library is built for any x86.
#pragma once

#include "crypto/runtime/cpu_features.h"

#if defined(VELMORA_X86)
#include <emmintrin.h>

namespace velmora::hex_vector {

// The upper-case digit of each nibble (values 0 to 15): '0' + n, and 7 more above 9.
VELMORA_TARGET("sse2") inline __m128i DigitsOfNibbles(__m128i nibbles) noexcept {
  const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

struct Digits {
  __m128i first;   // bytes 0 to 7
  __m128i second;  // bytes 8 to 15
};

// The 32 characters of 16 bytes, high nibble first.
VELMORA_TARGET("sse2") inline Digits DigitsOf(__m128i bytes) noexcept {
  const __m128i mask = _mm_set1_epi8(0x0f);
  const __m128i high = DigitsOfNibbles(_mm_and_si128(_mm_srli_epi16(bytes, 4), mask));
  const __m128i low = DigitsOfNibbles(_mm_and_si128(bytes, mask));
  return {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low)};
}

VELMORA_TARGET("sse2") inline void StoreDigits(__m128i bytes, char* out) noexcept {
  const Digits digits = DigitsOf(bytes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits.first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits.second);
}

// Each character's digit value, and in valid an all-ones byte where it is a hex digit.
VELMORA_TARGET("sse2") inline __m128i ValuesOf(__m128i chars, __m128i& valid) noexcept {
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
  const __m128i lower = _mm_or_si128(chars, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  valid = _mm_or_si128(digit, letter);
  return _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(chars, _mm_set1_epi8('0'))),
                      _mm_and_si128(letter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
}

// Pairs of digit values (high, low) in 16-bit words to one byte each, in the low half of each word.
VELMORA_TARGET("sse2") inline __m128i JoinPairs(__m128i values) noexcept {
  return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(values, 4), _mm_srli_epi16(values, 8)), _mm_set1_epi16(0xff));
}

// The 16 bytes of 32 characters; false (and in bytes nothing of use) unless all are hex digits.
VELMORA_TARGET("sse2") inline bool BytesOf(const char* text, __m128i& bytes) noexcept {
  __m128i validFirst, validSecond;
  const __m128i first = ValuesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), validFirst);
  const __m128i second = ValuesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), validSecond);
  bytes = _mm_packus_epi16(JoinPairs(first), JoinPairs(second));
  return _mm_movemask_epi8(_mm_and_si128(validFirst, validSecond)) == 0xffff;
}

}  // namespace velmora::hex_vector

#endif

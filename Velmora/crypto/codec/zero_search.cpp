// The zero-byte searches; see zero_search.h.
#include "crypto/codec/zero_search.h"

#include <cstring>

#include "crypto/runtime/cpu_features.h"

#if defined(VELMORA_X86)
#include <immintrin.h>
#endif

namespace velmora {
namespace {

#if defined(VELMORA_X86)

// The aligned reads around a string are not bugs, so the sanitizers are told not to watch them.
#if defined(__clang__)
#define VELMORA_UNWATCHED_READS __attribute__((no_sanitize("address", "thread", "memory")))
#else
#define VELMORA_UNWATCHED_READS __attribute__((no_sanitize_address))
#endif

// A bit for each zero byte of the 16 at block.
VELMORA_TARGET("sse2") inline unsigned ZeroBits(const void* block) noexcept {
  const __m128i bytes = _mm_load_si128(static_cast<const __m128i*>(block));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

VELMORA_TARGET("sse2") inline unsigned ZeroBitsUnaligned(const std::uint8_t* block) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

// Whole aligned blocks only: the first one starts up to 15 bytes before text, and the bits of
// those bytes are dropped. Once the blocks reach a 64-byte boundary they are read four at a time
// (a 64-byte aligned run never crosses a page either).
VELMORA_TARGET("sse2")
VELMORA_UNWATCHED_READS std::size_t BoundedLengthSse2(const char* text, std::size_t maxLength) noexcept {
  if (maxLength == 0) return 0;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
  const std::size_t offset = address & 15;
  unsigned bits = ZeroBits(reinterpret_cast<const char*>(address - offset)) >> offset;
  std::size_t found = 0;           // the index of bit 0 of bits
  std::size_t next = 16 - offset;  // the index of the next aligned block
  while (bits == 0 && (address + next) % 64 != 0) {
    if (next >= maxLength) return maxLength;
    bits = ZeroBits(text + next);
    found = next;
    next += 16;
  }
  while (bits == 0) {
    if (next >= maxLength) return maxLength;
    const auto* run = reinterpret_cast<const __m128i*>(text + next);
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_cmpeq_epi8(_mm_load_si128(run), zero), b = _mm_cmpeq_epi8(_mm_load_si128(run + 1), zero);
    const __m128i c = _mm_cmpeq_epi8(_mm_load_si128(run + 2), zero), d = _mm_cmpeq_epi8(_mm_load_si128(run + 3), zero);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
      bits = static_cast<unsigned>(_mm_movemask_epi8(a)) | static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(c)) | static_cast<unsigned>(_mm_movemask_epi8(d))
                                                                              << 16;
      found = next;
      if (bits == 0) {
        bits = high;
        found += 32;
      }
    }
    next += 64;
  }
  const std::size_t length = found + static_cast<std::size_t>(__builtin_ctz(bits));
  return length < maxLength ? length : maxLength;
}

// Unaligned blocks inside the bytes, the last one ending at their end (it may overlap the one
// before); fewer than 16 bytes go one at a time.
VELMORA_TARGET("sse2") std::size_t FirstZeroSse2(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (size < 16) {
    std::size_t i = 0;
    while (i < size && bytes[i] != 0) ++i;
    return i;
  }
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 64 <= size; i += 64) {
    const auto* run = reinterpret_cast<const __m128i*>(bytes + i);
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(run), zero), b = _mm_cmpeq_epi8(_mm_loadu_si128(run + 1), zero);
    const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(run + 2), zero),
                  d = _mm_cmpeq_epi8(_mm_loadu_si128(run + 3), zero);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
  }
  for (; i + 16 <= size; i += 16) {
    const unsigned bits = ZeroBitsUnaligned(bytes + i);
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  if (i == size) return size;
  const unsigned bits = ZeroBitsUnaligned(bytes + size - 16) >> (16 - (size - i));
  return bits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(bits)) : size;
}

VELMORA_TARGET("avx2") inline unsigned ZeroBits(__m256i bytes) noexcept {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
}

// As the SSE2 search, in aligned 32-byte blocks and then 128-byte runs (which never cross a page
// either). gcc adds no vzeroupper to a function made AVX2 by its attribute alone, so its one exit
// clears the upper halves for the SSE code that follows.
VELMORA_TARGET("avx2")
VELMORA_UNWATCHED_READS std::size_t BoundedLengthAvx2(const char* text, std::size_t maxLength) noexcept {
  if (maxLength == 0) return 0;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
  const std::size_t offset = address & 31;
  const auto* first = reinterpret_cast<const __m256i*>(address - offset);
  unsigned bits = ZeroBits(_mm256_load_si256(first)) >> offset;
  std::size_t found = 0;           // the index of bit 0 of bits
  std::size_t next = 32 - offset;  // the index of the next aligned block
  bool ended = false;              // no zero byte within maxLength
  while (bits == 0 && (address + next) % 128 != 0) {
    if (next >= maxLength) {
      ended = true;
      break;
    }
    bits = ZeroBits(_mm256_load_si256(reinterpret_cast<const __m256i*>(text + next)));
    found = next;
    next += 32;
  }
  while (!ended && bits == 0) {
    if (next >= maxLength) {
      ended = true;
      break;
    }
    const auto* run = reinterpret_cast<const __m256i*>(text + next);
    const __m256i a = _mm256_load_si256(run), b = _mm256_load_si256(run + 1);
    const __m256i c = _mm256_load_si256(run + 2), d = _mm256_load_si256(run + 3);
    const __m256i low = _mm256_min_epu8(a, b), high = _mm256_min_epu8(c, d);
    if (ZeroBits(_mm256_min_epu8(low, high)) != 0) {
      found = next;
      if ((bits = ZeroBits(a)) == 0 && (found += 32, bits = ZeroBits(b)) == 0 &&
          (found += 32, bits = ZeroBits(c)) == 0) {
        found += 32;
        bits = ZeroBits(d);
      }
    }
    next += 128;
  }
  _mm256_zeroupper();
  if (ended) return maxLength;
  const std::size_t length = found + static_cast<std::size_t>(__builtin_ctz(bits));
  return length < maxLength ? length : maxLength;
}

// 128-byte runs while they hold no zero byte; the SSE2 search takes the rest.
VELMORA_TARGET("avx2") std::size_t FirstZeroAvx2(const std::uint8_t* bytes, std::size_t size) noexcept {
  std::size_t i = 0;
  for (; i + 128 <= size; i += 128) {
    const auto* run = reinterpret_cast<const __m256i*>(bytes + i);
    const __m256i low = _mm256_min_epu8(_mm256_loadu_si256(run), _mm256_loadu_si256(run + 1));
    const __m256i high = _mm256_min_epu8(_mm256_loadu_si256(run + 2), _mm256_loadu_si256(run + 3));
    if (ZeroBits(_mm256_min_epu8(low, high)) != 0) break;
  }
  _mm256_zeroupper();
  return i + FirstZeroSse2(bytes + i, size - i);
}

// The least byte of every 16-byte block, the last one ending at the bytes' end (it may overlap
// the one before), then one test: no branch on the bytes.
VELMORA_TARGET("sse2") bool HoldsZeroSse2(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (size < 16) return zero_search::ScalarHoldsZero(bytes, size);
  __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16));
  for (std::size_t i = 0; i + 16 <= size; i += 16)
    least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
}

// As the SSE2 one, in 32-byte blocks.
VELMORA_TARGET("avx2") bool HoldsZeroAvx2(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (size < 32) return HoldsZeroSse2(bytes, size);
  __m256i least = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + size - 32));
  for (std::size_t i = 0; i + 32 <= size; i += 32)
    least = _mm256_min_epu8(least, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)));
  const bool zero = ZeroBits(least) != 0;
  _mm256_zeroupper();
  return zero;
}

#else

bool HoldsZeroSse2(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::ScalarHoldsZero(bytes, size);
}
bool HoldsZeroAvx2(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::ScalarHoldsZero(bytes, size);
}
std::size_t BoundedLengthSse2(const char* text, std::size_t maxLength) noexcept {
  return zero_search::ScalarBoundedLength(text, maxLength);
}
std::size_t FirstZeroSse2(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::ScalarFirstZero(bytes, size);
}
std::size_t BoundedLengthAvx2(const char* text, std::size_t maxLength) noexcept {
  return zero_search::ScalarBoundedLength(text, maxLength);
}
std::size_t FirstZeroAvx2(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::ScalarFirstZero(bytes, size);
}

#endif

constexpr cpu::PathRow<zero_search::Search> Rows[] = {
    {"scalar",
     {},
     true,
     {zero_search::ScalarBoundedLength, zero_search::ScalarFirstZero, zero_search::ScalarHoldsZero}},
    {"sse2", {.sse2 = true}, cpu::X86, {BoundedLengthSse2, FirstZeroSse2, HoldsZeroSse2}},
    {"avx2", {.avx2 = true}, cpu::X86, {BoundedLengthAvx2, FirstZeroAvx2, HoldsZeroAvx2}},
};
static_assert(cpu::WellFormed(Rows) && cpu::RowIs(Rows, zero_search::Path::Sse2, "sse2") &&
              cpu::RowIs(Rows, zero_search::Path::Avx2, "avx2"));

#if defined(_WIN32)
constexpr bool PicksFastest = true;
#else
constexpr bool PicksFastest = false;
#endif

}  // namespace

constinit cpu::PathFamily<zero_search::Path, zero_search::Search> zero_search::Paths(Rows, PicksFastest);

std::size_t BoundedLength(zero_search::Path path, const char* text, std::size_t maxLength) noexcept {
  return zero_search::Paths.FunctionsOf(path).boundedLength(text, maxLength);
}

std::size_t FirstZero(zero_search::Path path, const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::Paths.FunctionsOf(path).firstZero(bytes, size);
}

bool HoldsZero(zero_search::Path path, const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::Paths.FunctionsOf(path).holdsZero(bytes, size);
}

#if defined(_WIN32)
bool HoldsZero(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::Paths.ActiveFunctions().holdsZero(bytes, size);
}

std::size_t BoundedLength(const char* text, std::size_t maxLength) noexcept {
  return zero_search::Paths.ActiveFunctions().boundedLength(text, maxLength);
}

std::size_t FirstZero(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::Paths.ActiveFunctions().firstZero(bytes, size);
}
#endif

}  // namespace velmora

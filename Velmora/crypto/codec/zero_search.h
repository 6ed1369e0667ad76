// The search for a zero byte: the bounded length of a host's string and the end of a decrypted
// text. Where the first zero byte is and how long a text is are public, so the searches may
// branch on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/runtime/path_table.h"

namespace velmora {
namespace zero_search {

// The ways the searches can run, the rows of Paths (zero_search.cpp): the C library's strnlen
// and memchr (Fallback, any CPU), or SSE2 or AVX2 code of our own. The C libraries a Windows
// build links search one byte at a time (mingw-w64's strnlen, msvcrt's memchr), which on a 4 KiB
// text costs more than the cipher, so there the fastest vector search is chosen once, at run
// time; elsewhere the C library's own is already vectorised, the family always runs its
// fallback (PicksFastest is false), and the two searches below call it inline (Select does not
// change them). The enumerators name the rows code refers to.
enum class Path : unsigned char { Scalar, Sse2, Avx2 };
inline constexpr Path Fallback = Path::Scalar;

struct Search {
  std::size_t (*boundedLength)(const char* text, std::size_t maxLength) noexcept;
  std::size_t (*firstZero)(const std::uint8_t* bytes, std::size_t size) noexcept;
  bool (*holdsZero)(const std::uint8_t* bytes, std::size_t size) noexcept;
};

extern cpu::PathFamily<Path, Search> Paths;
inline auto& FamilyOf(Path) noexcept { return Paths; }
inline Path Active() noexcept { return Paths.Active(); }
using cpu::IsAvailable, cpu::Name, cpu::Select;

// The fallback's two searches.
inline std::size_t ScalarBoundedLength(const char* text, std::size_t maxLength) noexcept {
  return strnlen(text, maxLength);
}
inline std::size_t ScalarFirstZero(const std::uint8_t* bytes, std::size_t size) noexcept {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, size));
  return zero != nullptr ? static_cast<std::size_t>(zero - bytes) : size;
}
// A word at a time: for a word w, (w - 0x01...01) & ~w & 0x80...80 is non-zero exactly when one
// of its bytes is zero (a borrow only starts at a zero byte), and so for a lone byte with 1 and
// 0x80. Every byte is read the same way whatever it holds.
inline bool ScalarHoldsZero(const std::uint8_t* bytes, std::size_t size) noexcept {
  using Word = std::uintptr_t;
  constexpr Word Ones = ~Word{0} / 0xff;
  constexpr Word Highs = Ones << 7;
  Word zero = 0;
  std::size_t i = 0;
  for (; size - i >= sizeof(Word); i += sizeof(Word)) {
    Word word;
    std::memcpy(&word, bytes + i, sizeof word);
    zero |= (word - Ones) & ~word & Highs;
  }
  for (; i < size; ++i) zero |= (Word{bytes[i]} - 1) & ~Word{bytes[i]} & 0x80;
  return zero != 0;
}

}  // namespace zero_search

// The number of bytes before the first zero byte of text, looking at no more than maxLength
// bytes (maxLength if none of them is zero), as strnlen. The vector paths read whole aligned
// blocks of up to 128 bytes, never one that lies wholly past the zero byte's or byte
// maxLength - 1's block; an aligned block never crosses a page, so the search faults on no
// string the plain one would not. Sanitizers would report the reads past the zero byte; they are
// told not to watch them.
// FirstZero: the index of the first zero byte of bytes[0, size), or size if there is none; it
// reads only those bytes.
// HoldsZero: whether bytes[0, size) hold a zero byte, for bytes that are secret (a text to
// encrypt, a user text) where only the answer is public: every byte is visited, without a branch
// or an early exit on any of them.
#if defined(_WIN32)
std::size_t BoundedLength(const char* text, std::size_t maxLength) noexcept;
std::size_t FirstZero(const std::uint8_t* bytes, std::size_t size) noexcept;
bool HoldsZero(const std::uint8_t* bytes, std::size_t size) noexcept;
#else
inline std::size_t BoundedLength(const char* text, std::size_t maxLength) noexcept {
  return zero_search::ScalarBoundedLength(text, maxLength);
}
inline std::size_t FirstZero(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::ScalarFirstZero(bytes, size);
}
inline bool HoldsZero(const std::uint8_t* bytes, std::size_t size) noexcept {
  return zero_search::ScalarHoldsZero(bytes, size);
}
#endif

// For tests and benchmarks: the searches on a given path, which must be available.
std::size_t BoundedLength(zero_search::Path path, const char* text, std::size_t maxLength) noexcept;
std::size_t FirstZero(zero_search::Path path, const std::uint8_t* bytes, std::size_t size) noexcept;
bool HoldsZero(zero_search::Path path, const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace velmora

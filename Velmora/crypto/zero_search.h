// The search for a zero byte: the bounded length of a host's string and the end of a decrypted
// text. The C libraries a Windows build links do both one byte at a time (mingw-w64's strnlen,
// msvcrt's memchr), which on a 4 KiB text costs more than the cipher; there an AVX2 or SSE2
// search runs, chosen once at run time. Elsewhere the C library's own, already vectorised, runs
// inline. Where the first zero byte is and how long a text is are public, so the searches may
// branch on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora {

// The number of bytes before the first zero byte of text, looking at no more than maxLength
// bytes (maxLength if none of them is zero), as strnlen. Reads whole aligned blocks of up to 128
// bytes, never one that lies wholly past the zero byte's or byte maxLength - 1's block; an
// aligned block never crosses a page, so the search faults on no string the plain one would not.
// FirstZero: the index of the first zero byte of bytes[0, size), or size if there is none; it
// reads only those bytes.
#if defined(_WIN32)
std::size_t BoundedLength(const char* text, std::size_t maxLength) noexcept;
std::size_t FirstZero(const std::uint8_t* bytes, std::size_t size) noexcept;
#else
inline std::size_t BoundedLength(const char* text, std::size_t maxLength) noexcept { return strnlen(text, maxLength); }
inline std::size_t FirstZero(const std::uint8_t* bytes, std::size_t size) noexcept {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, size));
  return zero != nullptr ? static_cast<std::size_t>(zero - bytes) : size;
}
#endif

// For tests: whether a path can run here, and the two searches on each. The vector
// BoundedLength reads whole aligned blocks around the string, past its zero byte, which
// sanitizers would report; they are told not to watch it.
enum class ZeroSearchPath { Library, Sse2, Avx2 };
bool IsAvailable(ZeroSearchPath path) noexcept;
std::size_t BoundedLength(ZeroSearchPath path, const char* text, std::size_t maxLength) noexcept;
std::size_t FirstZero(ZeroSearchPath path, const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace velmora

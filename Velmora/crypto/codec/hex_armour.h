// Hexadecimal armour of the ciphertext: writing is upper case, two digits a byte; reading takes
// groups of two characters in either case, with a fixed value for groups that are not hex.
// Ciphertext is public, so the armour may branch on it; plaintext never passes through here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/runtime/path_table.h"

namespace velmora {

// Writes 2 * size upper-case digits. Byte i is read before digits 2i and 2i + 1 are written,
// so the bytes may sit in the second half of the output (bytes == out + size): the codec
// encrypts there and expands in place.
void WriteHex(const std::uint8_t* bytes, std::size_t size, char* out) noexcept;

// Reads ceil(length / 2) bytes from length characters. Each group of two characters gives one
// byte: two hex digits give their value; a digit followed by anything else (or standing alone
// at an odd end) gives that digit's value; a group that does not start with a digit gives 0.
void ReadHex(const char* text, std::size_t length, std::uint8_t* out) noexcept;

namespace hex_armour {

// The ways the armour can run, the rows of Paths (hex_armour.cpp): one byte at a time (Fallback,
// any CPU), SSE2 or SSSE3 (16 bytes a step), AVX2 (32). The fastest the CPU has is chosen once,
// at run time; every path gives the same characters and bytes. A vector decoder takes a run of
// characters at once only when all are hex digits and hands any other run to the scalar group
// rule. The enumerators name the rows code refers to.
enum class Path : unsigned char { Scalar, Sse2, Ssse3, Avx2 };
inline constexpr Path Fallback = Path::Scalar;

struct Armour {
  void (*writeHex)(const std::uint8_t* bytes, std::size_t size, char* out) noexcept;
  void (*readHex)(const char* text, std::size_t length, std::uint8_t* out) noexcept;
};

extern cpu::PathFamily<Path, Armour> Paths;
inline auto& FamilyOf(Path) noexcept { return Paths; }
inline Path Active() noexcept { return Paths.Active(); }
using cpu::IsAvailable, cpu::Name, cpu::Select;

}  // namespace hex_armour

// For tests and benchmarks: a given path, which must be available.
void WriteHex(hex_armour::Path path, const std::uint8_t* bytes, std::size_t size, char* out) noexcept;
void ReadHex(hex_armour::Path path, const char* text, std::size_t length, std::uint8_t* out) noexcept;

}  // namespace velmora

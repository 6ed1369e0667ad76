// The field arithmetic, the S-box's affine map and the S-boxes, computed at compile time rather
// than typed in, so a wrong entry cannot hide. The reference engine indexes the S-boxes with
// secret bytes, which is why it serves only as the tests' reference; the SSSE3 engine derives
// its nibble tables from them at compile time, and no constant-time path reads them at run time.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::aes_tables {

// Doubling in GF(2^8) with the reduction polynomial x^8 + x^4 + x^3 + x + 1.
constexpr std::uint8_t Xtime(std::uint8_t value) {
  return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add over the bits of b from the least significant.
constexpr std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  std::uint8_t multiple = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1u << bit)) product ^= multiple;
    multiple = Xtime(multiple);
  }
  return product;
}

constexpr std::uint8_t GfInverse(std::uint8_t value) {
  // value^254 is the inverse for every non-zero value and maps 0 to 0, as AES wants.
  std::uint8_t result = 1;
  std::uint8_t power = value;
  for (unsigned exponent = 254; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = GfMultiply(result, power);
    power = GfMultiply(power, power);
  }
  return value == 0 ? 0 : result;
}

constexpr std::uint8_t RotateLeft8(std::uint8_t value, int shift) {
  return static_cast<std::uint8_t>((value << shift) | (value >> (8 - shift)));
}

// The linear part of the S-box's affine map, its inverse, and the constant added after it.
constexpr std::uint8_t Affine(std::uint8_t b) {
  return static_cast<std::uint8_t>(b ^ RotateLeft8(b, 1) ^ RotateLeft8(b, 2) ^ RotateLeft8(b, 3) ^ RotateLeft8(b, 4));
}
constexpr std::uint8_t InverseAffine(std::uint8_t b) {
  return static_cast<std::uint8_t>(RotateLeft8(b, 1) ^ RotateLeft8(b, 3) ^ RotateLeft8(b, 6));
}
inline constexpr std::uint8_t AffineConstant = 0x63;

constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    box[x] = static_cast<std::uint8_t>(Affine(GfInverse(static_cast<std::uint8_t>(x))) ^ AffineConstant);
  }
  return box;
}

constexpr std::array<std::uint8_t, 256> MakeInverse(const std::array<std::uint8_t, 256>& box) {
  std::array<std::uint8_t, 256> inverse{};
  for (int x = 0; x < 256; ++x) inverse[box[x]] = static_cast<std::uint8_t>(x);
  return inverse;
}

inline constexpr std::array<std::uint8_t, 256> Sbox = MakeSbox();
inline constexpr std::array<std::uint8_t, 256> InverseSbox = MakeInverse(Sbox);

}  // namespace velmora::aes_tables

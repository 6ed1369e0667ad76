// The AES constant tables, computed at compile time from the field arithmetic rather than
// typed in, so a wrong entry cannot hide: the S-boxes come from inversion in GF(2^8) and the
// affine map, the round tables from the column mixing coefficients.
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

constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t b = GfInverse(static_cast<std::uint8_t>(x));
    box[x] = static_cast<std::uint8_t>(b ^ RotateLeft8(b, 1) ^ RotateLeft8(b, 2) ^ RotateLeft8(b, 3) ^
                                       RotateLeft8(b, 4) ^ 0x63);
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

// Column words are little-endian: byte r of a word is row r of its column.
constexpr std::uint32_t Column(std::uint8_t row0, std::uint8_t row1, std::uint8_t row2, std::uint8_t row3) {
  return std::uint32_t{row0} | (std::uint32_t{row1} << 8) | (std::uint32_t{row2} << 16) |
         (std::uint32_t{row3} << 24);
}

constexpr std::uint32_t RotateLeft32(std::uint32_t value, int shift) {
  return shift == 0 ? value : (value << shift) | (value >> (32 - shift));
}

using RoundTables = std::array<std::array<std::uint32_t, 256>, 4>;

// Table k holds, for each byte of row k, SubBytes followed by its share of MixColumns.
constexpr RoundTables MakeEncryptTables() {
  RoundTables tables{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = Sbox[x];
    const std::uint32_t word = Column(GfMultiply(s, 2), s, s, GfMultiply(s, 3));
    for (int k = 0; k < 4; ++k) tables[k][x] = RotateLeft32(word, 8 * k);
  }
  return tables;
}

// The same for decryption: InvSubBytes followed by its share of InvMixColumns.
constexpr RoundTables MakeDecryptTables() {
  RoundTables tables{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = InverseSbox[x];
    const std::uint32_t word =
        Column(GfMultiply(s, 0x0e), GfMultiply(s, 0x09), GfMultiply(s, 0x0d), GfMultiply(s, 0x0b));
    for (int k = 0; k < 4; ++k) tables[k][x] = RotateLeft32(word, 8 * k);
  }
  return tables;
}

inline constexpr RoundTables EncryptTables = MakeEncryptTables();
inline constexpr RoundTables DecryptTables = MakeDecryptTables();

}  // namespace velmora::aes_tables

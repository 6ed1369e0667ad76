// Table-driven hexadecimal armour; see hex_armour.h.
#include "crypto/hex_armour.h"

#include <array>
#include <cstring>

namespace velmora {
namespace {

inline void StoreLittleEndian(std::uint64_t value, char* out) noexcept {
  unsigned char bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(value >> (8 * k));
  std::memcpy(out, bytes, 8);
}

constexpr std::array<std::uint16_t, 256> MakeDigitPairs() {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::uint16_t, 256> pairs{};
  for (int b = 0; b < 256; ++b) {
    // Stored as the two characters in memory order, whatever the byte order of the host.
    pairs[b] = static_cast<std::uint16_t>(static_cast<unsigned char>(digits[b >> 4]) |
                                          (static_cast<unsigned char>(digits[b & 15]) << 8));
  }
  return pairs;
}

constexpr std::int8_t NotDigit = -1;

constexpr std::array<std::int8_t, 256> MakeDigitValues() {
  std::array<std::int8_t, 256> values{};
  for (auto& value : values) value = NotDigit;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}

// For the fast path: a digit's value in the high or low nibble, or a flag bit for anything
// else, so that one OR of two lookups gives the byte and tells whether both were digits.
constexpr std::uint16_t NotDigitFlag = 0x100;
constexpr std::array<std::uint16_t, 256> MakeNibbles(int shift) {
  std::array<std::uint16_t, 256> nibbles{};
  const auto values = MakeDigitValues();
  for (int c = 0; c < 256; ++c) {
    nibbles[c] = values[c] == NotDigit ? NotDigitFlag : static_cast<std::uint16_t>(values[c] << shift);
  }
  return nibbles;
}

constexpr auto DigitPairs = MakeDigitPairs();
constexpr auto DigitValues = MakeDigitValues();
constexpr auto HighNibbles = MakeNibbles(4);
constexpr auto LowNibbles = MakeNibbles(0);

// The fixed rule for a group that is not two digits.
inline std::uint8_t GroupValue(unsigned char first, int second) noexcept {
  const int high = DigitValues[first];
  if (high == NotDigit) return 0;
  const int low = second < 0 ? NotDigit : DigitValues[second];
  return static_cast<std::uint8_t>(low == NotDigit ? high : (high << 4) | low);
}

}  // namespace

void WriteHex(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  std::size_t i = 0;
  // Four bytes become eight characters in one store.
  for (; i + 4 <= size; i += 4) {
    const std::uint64_t chars = std::uint64_t{DigitPairs[bytes[i]]} | (std::uint64_t{DigitPairs[bytes[i + 1]]} << 16) |
                                (std::uint64_t{DigitPairs[bytes[i + 2]]} << 32) |
                                (std::uint64_t{DigitPairs[bytes[i + 3]]} << 48);
    StoreLittleEndian(chars, out + 2 * i);
  }
  for (; i < size; ++i) {
    const std::uint16_t pair = DigitPairs[bytes[i]];
    out[2 * i] = static_cast<char>(pair & 0xff);
    out[2 * i + 1] = static_cast<char>(pair >> 8);
  }
}

void ReadHex(const char* text, std::size_t length, std::uint8_t* out) noexcept {
  const auto* chars = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  // Eight groups at a time while they are all digits, which is what ciphertext is.
  for (; i + 16 <= length; i += 16) {
    unsigned flags = 0;
    std::uint8_t group[8];
    for (int k = 0; k < 8; ++k) {
      const unsigned combined = HighNibbles[chars[i + 2 * k]] | LowNibbles[chars[i + 2 * k + 1]];
      flags |= combined;
      group[k] = static_cast<std::uint8_t>(combined);
    }
    if ((flags & NotDigitFlag) != 0) break;
    std::memcpy(out + i / 2, group, 8);
  }
  for (; i + 1 < length; i += 2) {
    const unsigned combined = HighNibbles[chars[i]] | LowNibbles[chars[i + 1]];
    out[i / 2] = (combined & NotDigitFlag) == 0 ? static_cast<std::uint8_t>(combined)
                                                : GroupValue(chars[i], chars[i + 1]);
  }
  if (i < length) out[i / 2] = GroupValue(chars[i], -1);
}

}  // namespace velmora

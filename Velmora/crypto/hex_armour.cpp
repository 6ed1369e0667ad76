// Table-driven hexadecimal armour; see hex_armour.h.
#include "crypto/hex_armour.h"

#include <array>

namespace velmora {
namespace {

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

constexpr auto DigitPairs = MakeDigitPairs();
constexpr auto DigitValues = MakeDigitValues();

inline std::uint8_t GroupValue(unsigned char first, int second) noexcept {
  const int high = DigitValues[first];
  if (high == NotDigit) return 0;
  const int low = second < 0 ? NotDigit : DigitValues[second];
  return static_cast<std::uint8_t>(low == NotDigit ? high : (high << 4) | low);
}

}  // namespace

void WriteHex(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint16_t pair = DigitPairs[bytes[i]];
    out[2 * i] = static_cast<char>(pair & 0xff);
    out[2 * i + 1] = static_cast<char>(pair >> 8);
  }
}

void ReadHex(const char* text, std::size_t length, std::uint8_t* out) noexcept {
  const auto* chars = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) out[i / 2] = GroupValue(chars[i], chars[i + 1]);
  if (i < length) out[i / 2] = GroupValue(chars[i], -1);
}

}  // namespace velmora

// Hexadecimal armour: table-driven one byte at a time, and in SSE2, SSSE3 or AVX2 vectors; see
// hex_armour.h.
#include "crypto/codec/hex_armour.h"

#include <array>
#include <cstring>

#include "crypto/codec/hex_vector.h"
#include "crypto/runtime/cpu_features.h"

#if defined(VELMORA_X86)
#include <immintrin.h>
#endif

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
  // The table's values are signed on purpose: NotDigit is -1.
  const int high = DigitValues[first];  // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
  if (high == NotDigit) return 0;
  const int low = second < 0 ? NotDigit : DigitValues[second];  // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
  return static_cast<std::uint8_t>(low == NotDigit ? high : (high << 4) | low);
}

void WriteHexScalar(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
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

void ReadHexScalar(const char* text, std::size_t length, std::uint8_t* out) noexcept {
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
    out[i / 2] =
        (combined & NotDigitFlag) == 0 ? static_cast<std::uint8_t>(combined) : GroupValue(chars[i], chars[i + 1]);
  }
  if (i < length) out[i / 2] = GroupValue(chars[i], -1);
}

#if defined(VELMORA_X86)

// Byte i is read before characters 2i and 2i + 1 are written, a whole vector at a time: the
// stores of a step end at 2i + 32, never past the bytes the next step reads (from i + 16).
VELMORA_TARGET("sse2") void WriteHexSse2(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    hex_vector::StoreDigits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), out + 2 * i);
  }
  WriteHexScalar(bytes + i, size - i, out + 2 * i);
}

// Runs of 32 characters; one with anything but hex digits in it goes to the group rule, which
// gives the same bytes for a run of digits, so the two paths agree on every text.
VELMORA_TARGET("sse2") void ReadHexSse2(const char* text, std::size_t length, std::uint8_t* out) noexcept {
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    __m128i bytes;
    if (hex_vector::BytesOf(text + i, bytes)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2), bytes);
    } else {
      ReadHexScalar(text + i, 32, out + i / 2);
    }
  }
  ReadHexScalar(text + i, length - i, out + i / 2);
}

// With SSSE3 a byte shuffle looks nibbles up in 16-entry tables. Decoding (after the SIMD hex
// parsers of Muła and Langdale): a character's high nibble gives its class (3: digits; 4 and 6:
// letters) and the amount to add to its low nibble (0 or 9); a table on each nibble gives the
// classes that nibble allows, and the character is a hex digit when the two share a class.
// Multiply-add then joins each pair of values into one byte.

constexpr char DigitTable[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr char LowClasses[16] = {1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0};
constexpr char HighClasses[16] = {0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr char HighAdds[16] = {0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The class tables are the scalar rule (DigitValues, which also gives the scalar decoder's
// nibble tables) in another form; checked for every byte here, so that the vector decoders
// cannot drift from it.
constexpr bool ClassTablesFollowTheScalarRule() {
  for (int c = 0; c < 256; ++c) {
    const bool digit = (LowClasses[c & 15] & HighClasses[c >> 4]) != 0;
    if (digit != (DigitValues[c] != NotDigit)) return false;
    if (digit && (c & 15) + HighAdds[c >> 4] != DigitValues[c]) return false;
  }
  for (int n = 0; n < 16; ++n) {
    if (static_cast<unsigned char>(DigitTable[n]) != (DigitPairs[n] >> 8)) return false;
  }
  return true;
}
static_assert(ClassTablesFollowTheScalarRule());

VELMORA_TARGET("ssse3") inline __m128i Table(const char* table) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
}

VELMORA_TARGET("ssse3") void WriteHexSsse3(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  const __m128i mask = _mm_set1_epi8(0x0f), digits = Table(DigitTable);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(in, 4), mask));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, low));
  }
  WriteHexScalar(bytes + i, size - i, out + 2 * i);
}

// The values of 16 characters; where one is not a hex digit, its byte in valid is 0.
VELMORA_TARGET("ssse3") inline __m128i ValuesOf(__m128i chars, __m128i& valid) noexcept {
  const __m128i mask = _mm_set1_epi8(0x0f);
  const __m128i low = _mm_and_si128(chars, mask), high = _mm_and_si128(_mm_srli_epi16(chars, 4), mask);
  valid = _mm_and_si128(_mm_shuffle_epi8(Table(LowClasses), low), _mm_shuffle_epi8(Table(HighClasses), high));
  return _mm_add_epi8(low, _mm_shuffle_epi8(Table(HighAdds), high));
}

VELMORA_TARGET("ssse3") void ReadHexSsse3(const char* text, std::size_t length, std::uint8_t* out) noexcept {
  const __m128i weights = _mm_set1_epi16(0x0110);  // high digit times 16, low digit times 1
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    __m128i validFirst, validSecond;
    const __m128i first = ValuesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), validFirst);
    const __m128i second = ValuesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 16)), validSecond);
    const __m128i invalid = _mm_cmpeq_epi8(_mm_min_epu8(validFirst, validSecond), _mm_setzero_si128());
    if (_mm_movemask_epi8(invalid) == 0) {
      const __m128i bytes = _mm_packus_epi16(_mm_maddubs_epi16(first, weights), _mm_maddubs_epi16(second, weights));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2), bytes);
    } else {
      ReadHexScalar(text + i, 32, out + i / 2);
    }
  }
  ReadHexScalar(text + i, length - i, out + i / 2);
}

VELMORA_TARGET("avx2") inline __m256i Table256(const char* table) noexcept {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

VELMORA_TARGET("avx2") void WriteHexAvx2(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  const __m256i mask = _mm256_set1_epi8(0x0f), digits = Table256(DigitTable);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(in, 4), mask));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(in, mask));
    // The unpacks work per 128-bit half: bytes 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i first = _mm256_unpacklo_epi8(high, low), second = _mm256_unpackhi_epi8(high, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32), _mm256_permute2x128_si256(first, second, 0x31));
  }
  // gcc adds no vzeroupper to a function made AVX2 by its attribute alone: without one, the
  // legacy-SSE code after it (the AES-NI rounds, the C library) pays for the dirty upper halves.
  _mm256_zeroupper();
  WriteHexSsse3(bytes + i, size - i, out + 2 * i);
}

VELMORA_TARGET("avx2") inline __m256i ValuesOf(__m256i chars, __m256i& valid) noexcept {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_and_si256(chars, mask), high = _mm256_and_si256(_mm256_srli_epi16(chars, 4), mask);
  valid = _mm256_and_si256(_mm256_shuffle_epi8(Table256(LowClasses), low),
                           _mm256_shuffle_epi8(Table256(HighClasses), high));
  return _mm256_add_epi8(low, _mm256_shuffle_epi8(Table256(HighAdds), high));
}

// Runs of 64 characters, as in the SSSE3 decoder.
VELMORA_TARGET("avx2") void ReadHexAvx2(const char* text, std::size_t length, std::uint8_t* out) noexcept {
  const __m256i weights = _mm256_set1_epi16(0x0110);
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    __m256i validFirst, validSecond;
    const __m256i first = ValuesOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i)), validFirst);
    const __m256i second = ValuesOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 32)), validSecond);
    const __m256i invalid = _mm256_cmpeq_epi8(_mm256_min_epu8(validFirst, validSecond), _mm256_setzero_si256());
    if (_mm256_movemask_epi8(invalid) == 0) {
      // The pack works per 128-bit half too; the permutation puts the quarters in order.
      const __m256i bytes = _mm256_permute4x64_epi64(
          _mm256_packus_epi16(_mm256_maddubs_epi16(first, weights), _mm256_maddubs_epi16(second, weights)), 0xd8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 2), bytes);
    } else {
      _mm256_zeroupper();
      ReadHexScalar(text + i, 64, out + i / 2);
    }
  }
  _mm256_zeroupper();  // as in WriteHexAvx2
  ReadHexSsse3(text + i, length - i, out + i / 2);
}

#else

void WriteHexSsse3(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  WriteHexScalar(bytes, size, out);
}
void ReadHexSsse3(const char* text, std::size_t length, std::uint8_t* out) noexcept {
  ReadHexScalar(text, length, out);
}
void WriteHexSse2(const std::uint8_t* bytes, std::size_t size, char* out) noexcept { WriteHexScalar(bytes, size, out); }
void ReadHexSse2(const char* text, std::size_t length, std::uint8_t* out) noexcept { ReadHexScalar(text, length, out); }
void WriteHexAvx2(const std::uint8_t* bytes, std::size_t size, char* out) noexcept { WriteHexScalar(bytes, size, out); }
void ReadHexAvx2(const char* text, std::size_t length, std::uint8_t* out) noexcept { ReadHexScalar(text, length, out); }

#endif

// The AVX2 paths hand their tails to the SSSE3 ones.
constexpr cpu::PathRow<hex_armour::Armour> Rows[] = {
    {"scalar", {}, true, {WriteHexScalar, ReadHexScalar}},
    {"sse2", {.sse2 = true}, cpu::X86, {WriteHexSse2, ReadHexSse2}},
    {"ssse3", {.ssse3 = true}, cpu::X86, {WriteHexSsse3, ReadHexSsse3}},
    {"avx2", {.ssse3 = true, .avx2 = true}, cpu::X86, {WriteHexAvx2, ReadHexAvx2}},
};
static_assert(cpu::WellFormed(Rows) && cpu::RowIs(Rows, hex_armour::Path::Sse2, "sse2") &&
              cpu::RowIs(Rows, hex_armour::Path::Ssse3, "ssse3") && cpu::RowIs(Rows, hex_armour::Path::Avx2, "avx2"));

}  // namespace

constinit cpu::PathFamily<hex_armour::Path, hex_armour::Armour> hex_armour::Paths(Rows);

void WriteHex(hex_armour::Path path, const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  hex_armour::Paths.FunctionsOf(path).writeHex(bytes, size, out);
}

void ReadHex(hex_armour::Path path, const char* text, std::size_t length, std::uint8_t* out) noexcept {
  hex_armour::Paths.FunctionsOf(path).readHex(text, length, out);
}

void WriteHex(const std::uint8_t* bytes, std::size_t size, char* out) noexcept {
  hex_armour::Paths.ActiveFunctions().writeHex(bytes, size, out);
}

void ReadHex(const char* text, std::size_t length, std::uint8_t* out) noexcept {
  hex_armour::Paths.ActiveFunctions().readHex(text, length, out);
}

}  // namespace velmora

// The hex armour: the scalar group rule for text that is not hex, then every vector path against
// the scalar one, decoding and encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/codec/hex_armour.h"
#include "support/implementations.h"

namespace velmora {
namespace {

TEST(HexArmour, GroupsThatAreNotHexHaveAFixedValue) {
  const struct {
    const char* text;
    std::vector<int> bytes;
  } cases[] = {
      {"00ff7A", {0x00, 0xff, 0x7a}},
      {"a", {0x0a}},           // odd final character alone
      {"3g", {0x03}},          // a digit followed by something else: the digit
      {"g3", {0x00}},          // not starting with a digit: 0
      {" 5+5-5", {0, 0, 0}},   // no whitespace skipping or signs, unlike scanf
      {"0x12", {0x00, 0x12}},  // no prefix either: "0x" is the digit 0 and an x
      {"\xff\xfe", {0x00}},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    std::vector<std::uint8_t> out((text.size() + 1) / 2, 0xAA);
    ReadHex(text.data(), text.size(), out.data());
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.bytes) << '"' << text << '"';
  }
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xa0, 0xff};
  char hex[8];
  WriteHex(bytes, 4, hex);
  EXPECT_EQ(std::string(hex, 8), "000AA0FF");
}

// The vector paths against the scalar one, which the table above pins down. Decoding: every
// byte value at every position of a run of digits (the characters next to the digit and letter
// ranges, case and the sign bit are where a vector range check goes wrong), then random texts
// of every length up to a few runs, mostly digits, with a few bytes of anything. Encoding:
// random bytes, apart and in place. Nothing may be written past the result.
class HexPaths : public testing::OnEachPath<hex_armour::Path> {
 protected:
  static constexpr std::uint8_t Fence = 0xA5;
  // The bytes one path reads from text, with a fence after them that must survive.
  static std::vector<std::uint8_t> Read(hex_armour::Path path, const std::string& text) {
    std::vector<std::uint8_t> out((text.size() + 1) / 2 + 40, Fence);
    ReadHex(path, text.data(), text.size(), out.data());
    return out;
  }
};

TEST_P(HexPaths, DecoderAgreesWithTheScalarGroupRule) {
  const std::string digits = "0123456789abcdefABCDEF";
  std::mt19937 random(11);
  std::string run(150, '0');
  for (char& c : run) c = digits[random() % digits.size()];
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < run.size(); ++at) {
      std::string text = run;
      text[at] = static_cast<char>(value);
      ASSERT_EQ(Read(GetParam(), text), Read(hex_armour::Path::Scalar, text)) << "byte " << value << " at " << at;
    }
  }
  for (std::size_t length = 0; length <= 300; ++length) {
    for (int trial = 0; trial < 20; ++trial) {
      std::string text(length, '0');
      for (char& c : text) c = random() % 16 == 0 ? static_cast<char>(random()) : digits[random() % digits.size()];
      ASSERT_EQ(Read(GetParam(), text), Read(hex_armour::Path::Scalar, text)) << '"' << text << '"';
    }
  }
  std::string longest(8224, '0');
  for (char& c : longest) c = digits[random() % digits.size()];
  EXPECT_EQ(Read(GetParam(), longest), Read(hex_armour::Path::Scalar, longest));
}

TEST_P(HexPaths, EncoderAgreesWithTheScalarOneApartAndInPlace) {
  std::mt19937 random(12);
  for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 4112}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    std::string expected(2 * size + 40, '#'), apart = expected;
    WriteHex(hex_armour::Path::Scalar, bytes.data(), size, expected.data());
    WriteHex(GetParam(), bytes.data(), size, apart.data());
    EXPECT_EQ(apart, expected) << size << " bytes";
    std::string inPlace(2 * size + 40, '#');
    std::copy(bytes.begin(), bytes.end(), inPlace.begin() + static_cast<std::ptrdiff_t>(size));
    WriteHex(GetParam(), reinterpret_cast<const std::uint8_t*>(inPlace.data()) + size, size, inPlace.data());
    EXPECT_EQ(inPlace, expected) << size << " bytes in place";
  }
}

INSTANTIATE_TEST_SUITE_P(All, HexPaths,
                         ::testing::ValuesIn(testing::PathsOf<hex_armour::Path>(testing::Fallback::Left)),
                         testing::PathName<hex_armour::Path>);

}  // namespace
}  // namespace velmora

// The ciphertext text format: the whole-format known answers on every AES path, then the
// codec's edge cases on the context directly.
#include <gtest/gtest.h>

#include <string>

#include "context/cipher_context.h"
#include "crypto/hex_armour.h"
#include "crypto/text_codec.h"
#include "format_vectors.h"
#include "support/implementations.h"
#include "support/known_answers.h"

namespace velmora {
namespace {

using testing::FromHex;
using testing::ParseTable;

std::string Str(const Text& text) { return std::string(View(text)); }

// A context with a device identifier and a user text.
struct ReadyContext : CipherContext {
  explicit ReadyContext(std::string_view deviceId = "device-0001", std::string_view user = "alice")
      : CipherContext(MakeText(deviceId)) {
    SetUserInfo(user);
  }
};

using FormatKnownAnswers = testing::WithEachImplementation;

TEST_P(FormatKnownAnswers, EncodeAndDecodeEveryRow) {
  const auto rows = ParseTable(FormatVectors);
  ASSERT_GE(rows.size(), 20u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), 7u);
    const std::string deviceId = FromHex(row[1]), user = FromHex(row[2]), text = FromHex(row[3]);
    CipherContext context(MakeText(deviceId));
    context.SetUserInfo(user);
    EXPECT_EQ(Str(context.EncodeText(text)), row[6]);
    EXPECT_EQ(Str(context.keyText), row[4]);
    EXPECT_EQ(Str(context.ivText), row[5]);
    EXPECT_EQ(Str(context.DecodeText(row[6])), text);
  }
}

INSTANTIATE_TEST_SUITE_P(All, FormatKnownAnswers, ::testing::ValuesIn(testing::AllImplementations),
                         testing::ImplementationName);

TEST(TextCodec, CiphertextLengthFollowsTheZeroPaddedBlocks) {
  ReadyContext context;
  const struct {
    std::size_t text;
    std::size_t characters;
  } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 64}, {31, 64}, {32, 96}, {4096, 8224}};
  for (const auto& c : cases) {
    const std::string text(c.text, 'x');
    const std::string cipher = Str(context.EncodeText(text));
    EXPECT_EQ(cipher.size(), c.characters) << c.text << " bytes";
    EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(Str(context.DecodeText(cipher)), text);
  }
  EXPECT_EQ(CiphertextLength(MaxEncodeInput), MaxDecodeInput);
}

TEST(TextCodec, SameTextSameKeyGivesSameCiphertextAndEachDirectionKeepsItsOwnResult) {
  ReadyContext context;
  const std::string first = Str(context.EncodeText("hello"));
  EXPECT_EQ(Str(context.DecodeText(first)), "hello");
  EXPECT_EQ(Str(context.EncodeText("hello")), first);
  EXPECT_EQ(Str(context.decodedText), "hello");  // the encode left the other direction alone
  EXPECT_NE(Str(context.EncodeText("hellp")), first);
}

TEST(TextCodec, DecoderReadsWhatItIsGiven) {
  ReadyContext context;
  const std::string cipher = Str(context.EncodeText("lower case please"));
  std::string lower = cipher;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Str(context.DecodeText(lower)), "lower case please");
  EXPECT_EQ(Str(context.DecodeText("")), "");

  // An odd final character is a group of its own, and a partial last block is completed with
  // zero bytes: both must equal decrypting the explicitly completed text.
  const std::string odd = cipher.substr(0, 37);
  std::string completed = cipher.substr(0, 36) + "0" + cipher[36];
  completed.resize(64, '0');
  EXPECT_EQ(Str(context.DecodeText(odd)), Str(context.DecodeText(completed)));
}

TEST(TextCodec, WrongKeyGivesBytesNotAnError) {
  ReadyContext writer("device-0001", "alice");
  ReadyContext reader("device-0001", "mallory");
  const std::string text = "a secret that is longer than one block";
  const std::string decoded = Str(reader.DecodeText(Str(writer.EncodeText(text))));
  EXPECT_NE(decoded, text);
  EXPECT_EQ(decoded.find('\0'), std::string::npos);
  EXPECT_LE(decoded.size(), 48u);
}

TEST(HexArmour, GroupsThatAreNotHexHaveAFixedValue) {
  const struct {
    const char* text;
    std::vector<int> bytes;
  } cases[] = {
      {"00ff7A", {0x00, 0xff, 0x7a}},
      {"a", {0x0a}},             // odd final character alone
      {"3g", {0x03}},            // a digit followed by something else: the digit
      {"g3", {0x00}},            // not starting with a digit: 0
      {" 5+5-5", {0, 0, 0}},     // no whitespace skipping or signs, unlike scanf
      {"0x12", {0x00, 0x12}},    // no prefix either: "0x" is the digit 0 and an x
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

}  // namespace
}  // namespace velmora

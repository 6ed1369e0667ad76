// The ciphertext text format: the whole-format known answers on every AES path, then the
// codec's edge cases on the context directly.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "context/cipher_context.h"
#include "crypto/hex_armour.h"
#include "crypto/text_codec.h"
#include "format_vectors.h"
#include "support/core_results.h"
#include "support/implementations.h"
#include "support/known_answers.h"

namespace velmora {
namespace {

using testing::FromHex;
using testing::ParseTable;

using testing::Known;
using testing::Str;

// A context with a device identifier and a user text.
struct ReadyContext : CipherContext {
  explicit ReadyContext(std::string_view deviceId = "device-0001", std::string_view user = "alice")
      : CipherContext(Known(deviceId)) {
    EXPECT_TRUE(SetUserInfo(user));
  }
};

using FormatKnownAnswers = testing::WithEachAesPath;

TEST_P(FormatKnownAnswers, EncodeAndDecodeEveryRow) {
  const auto rows = ParseTable(FormatVectors);
  ASSERT_GE(rows.size(), 20u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), 7u);
    // The name's first word: text (both ways), hex (decoded only), refused (past a limit).
    const std::string kind = row[0].substr(0, row[0].find('-'));
    const std::string deviceId = FromHex(row[1]), user = FromHex(row[2]), text = FromHex(row[3]);
    if (kind == "refused") {
      EXPECT_TRUE(text.size() > MaxEncodeInput || row[6].size() > MaxDecodeInput);
      continue;
    }
    ASSERT_TRUE(kind == "text" || kind == "hex");
    EXPECT_LE(row[6].size(), MaxDecodeInput);
    CipherContext context(Known(deviceId));
    ASSERT_TRUE(context.SetUserInfo(user));
    if (kind == "text") {
      EXPECT_LE(text.size(), MaxEncodeInput);
      EXPECT_EQ(Str(context.EncodeText(text)), row[6]);
    }
    EXPECT_EQ(Str(context.DecodeText(row[6])), text);
    EXPECT_EQ(Str(context.keyText), row[4]);
    EXPECT_EQ(Str(context.ivText), row[5]);
  }
}

// Any ciphertext, this codec's or not, decodes to what a model makes of it: OpenSSL's AES-256-CBC
// without padding over the bytes the hex spells (a final partial block completed with zero
// bytes), under the key text and the vector text's first 16 characters, cut at the first zero.
std::string ModelDecode(const CipherContext& context, const std::string& hex) {
  std::string bytes = FromHex(hex);
  bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
  std::string plain(bytes.size(), '\0');
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  int written = 0, last = 0;
  const bool ok =
      cipher != nullptr &&
      EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, context.keyText.data(), context.ivText.data()) == 1 &&
      EVP_CIPHER_CTX_set_padding(cipher, 0) == 1 &&
      EVP_DecryptUpdate(cipher, reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) == 1 &&
      EVP_DecryptFinal_ex(cipher, reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
  EVP_CIPHER_CTX_free(cipher);
  EXPECT_TRUE(ok) << "OpenSSL refused the model decryption";
  return plain.substr(0, plain.find('\0'));
}

TEST_P(FormatKnownAnswers, AnyCiphertextDecodesAsTheModelSays) {
  CipherContext context(Known("device-0001"));
  ASSERT_TRUE(context.SetUserInfo("alice"));
  ASSERT_NE(context.EncodeText("derive the key"), nullptr);
  std::mt19937 random(20261224);
  const char* const digits = "0123456789ABCDEF";
  for (std::size_t blocks = 0; blocks <= 6; ++blocks) {
    for (int round = 0; round < 40; ++round) {
      std::string hex(32 * blocks, '0');
      for (char& c : hex) c = digits[random() % 16];
      // Some rounds end in a partial block, a few in an odd digit.
      if (blocks > 0 && round % 4 == 1) hex.resize(hex.size() - 2 * (1 + random() % 15));
      if (round % 8 == 3) hex += digits[random() % 16];
      SCOPED_TRACE(hex);
      ASSERT_EQ(Str(context.DecodeText(hex)),
                ModelDecode(context, hex.size() % 2 == 0 ? hex : hex.substr(0, hex.size() - 1) + "0" + hex.back()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, FormatKnownAnswers, ::testing::ValuesIn(testing::AllAesPaths),
                         testing::PathName<aes::Path>);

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

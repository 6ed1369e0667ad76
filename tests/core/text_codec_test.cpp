// The ciphertext text format: the whole-format known answers on every AES path, then the
// codec's edge cases on the context directly.
#include <gtest/gtest.h>
#if defined(VELMORA_TEST_OPENSSL_MODEL)
#include <openssl/evp.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "context/cipher_context.h"
#include "context/key_derivation.h"
#include "crypto/aes/aes_reference.h"
#include "crypto/codec/text_codec.h"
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
    const std::optional<DerivedKey> key = DeriveKey(deviceId, user);
    ASSERT_TRUE(key);
    EXPECT_EQ(Str(key->keyText), row[4]);
    EXPECT_EQ(Str(key->ivText), row[5]);
  }
}

// Any ciphertext, this codec's or not, decodes to what a model makes of it: AES-256-CBC without
// padding over the bytes the hex spells (a final partial block completed with zero bytes), under
// the key text and the vector text's first 16 characters, cut at the first zero. The model is
// OpenSSL's where the tests are built with it (Linux), else the table-driven reference engine.
std::string ModelDecode(const DerivedKey& derived, const std::string& hex) {
  std::string bytes = FromHex(hex);
  bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
#if defined(VELMORA_TEST_OPENSSL_MODEL)
  std::string plain(bytes.size(), '\0');
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  int written = 0, last = 0;
  const bool ok =
      cipher != nullptr &&
      EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, derived.keyText.data(), derived.ivText.data()) == 1 &&
      EVP_CIPHER_CTX_set_padding(cipher, 0) == 1 &&
      EVP_DecryptUpdate(cipher, reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) == 1 &&
      EVP_DecryptFinal_ex(cipher, reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
  EVP_CIPHER_CTX_free(cipher);
  EXPECT_TRUE(ok) << "OpenSSL refused the model decryption";
#else
  std::string plain = bytes;
  const Aes256CbcKey key(derived.keyText.data(), derived.ivText.data());
  aes_reference::DecryptCbc(key, reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
#endif
  return plain.substr(0, plain.find('\0'));
}

TEST_P(FormatKnownAnswers, AnyCiphertextDecodesAsTheModelSays) {
  CipherContext context(Known("device-0001"));
  ASSERT_TRUE(context.SetUserInfo("alice"));
  ASSERT_NE(context.EncodeText("derive the key"), nullptr);
  const std::optional<DerivedKey> derived = DeriveKey("device-0001", "alice");
  ASSERT_TRUE(derived);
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
                ModelDecode(*derived, hex.size() % 2 == 0 ? hex : hex.substr(0, hex.size() - 1) + "0" + hex.back()));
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

// The strict form, which reads several characters at once: every byte value at every place of
// a word and of the last block is told apart as a hexadecimal digit or not, and only whole
// blocks pass.
TEST(TextCodec, TheCiphertextFormTakesWholeBlocksOfHexDigitsAndNothingElse) {
  const std::string valid = "0123456789abcdefABCDEF0123456789" + std::string(32, 'f');
  ASSERT_TRUE(IsCiphertextForm(valid));
  for (unsigned value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    for (const std::size_t at : {0, 1, 2, 3, 4, 5, 6, 7, 8, 31, 32, 63}) {
      std::string hex = valid;
      hex[at] = c;
      EXPECT_EQ(IsCiphertextForm(hex), digit) << "byte " << value << " at " << at;
    }
  }
  for (const std::size_t length : {0, 2, 16, 30, 31, 33, 48, 62, 65, 96 + 8})
    EXPECT_FALSE(IsCiphertextForm(std::string(length, 'A'))) << length << " characters";
  EXPECT_TRUE(IsCiphertextForm(std::string(MaxDecodeInput, 'A')));
}

// The strict content check, which reads the last block through a mask set by the text's length:
// for every length over three blocks, the padding passes only when each of its bytes is zero,
// the text's own bytes are left to the text, and the stream must be exactly the text's blocks.
TEST(TextCodec, ThePaddingCheckReadsEveryByteAfterTheTextAndNoneBefore) {
  for (std::size_t length = 0; length <= 3 * AesBlockBytes; ++length) {
    const std::size_t blocks = PaddedLength(length);
    std::vector<std::uint8_t> stream(blocks + AesBlockBytes, 0);
    for (std::size_t i = 0; i < length; ++i) stream[i] = 0xa5;
    EXPECT_TRUE(HasTextPadding(stream.data(), blocks, length)) << length << " bytes";
    for (const std::size_t other : {blocks - AesBlockBytes, blocks + AesBlockBytes}) {
      if (other == 0) continue;
      EXPECT_FALSE(HasTextPadding(stream.data(), other, length)) << length << " in " << other;
    }
    for (std::size_t at = length; at < blocks; ++at) {
      for (const std::uint8_t bit : {0x01, 0x80}) {
        stream[at] = bit;
        EXPECT_FALSE(HasTextPadding(stream.data(), blocks, length)) << length << " bytes, " << int{bit} << " at " << at;
        stream[at] = 0;
      }
    }
  }
  const std::vector<std::uint8_t> longest(PaddedLength(MaxEncodeInput + 1), 0);
  EXPECT_FALSE(HasTextPadding(longest.data(), longest.size(), MaxEncodeInput + 1));
}

TEST(TextCodec, SameTextSameKeyGivesSameCiphertextAndEachDirectionKeepsItsOwnResult) {
  ReadyContext context;
  const std::string first = Str(context.EncodeText("hello"));
  EXPECT_EQ(Str(context.DecodeText(first)), "hello");
  EXPECT_EQ(Str(context.EncodeText("hello")), first);
  EXPECT_EQ(Str(context.DecodedText()), "hello");  // the encode left the other direction alone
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

}  // namespace
}  // namespace velmora

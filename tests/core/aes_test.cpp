// The block cipher: the reference engine's own operations and known answers, then every
// AES-256-CBC path against the known answers and against the reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "aes256_cbc_vectors.h"
#include "crypto/aes/aes256_cbc.h"
#include "crypto/aes/aes_reference.h"
#include "support/implementations.h"
#include "support/known_answers.h"

namespace velmora {
namespace {

using testing::FromHex;
using testing::ParseTable;
using testing::ToHex;

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

using Cbc = void (*)(const Aes256CbcKey&, std::uint8_t*, std::size_t);

// Every row of the table through one engine's CBC, there and back.
void ExpectKnownAnswers(Cbc encrypt, Cbc decrypt) {
  const auto rows = ParseTable(Aes256CbcVectors);
  ASSERT_GE(rows.size(), 10u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    const std::string key = FromHex(row[1]), iv = FromHex(row[2]), plain = FromHex(row[3]);
    const Aes256CbcKey schedule(Bytes(key), Bytes(iv));
    std::vector<std::uint8_t> data(plain.begin(), plain.end());
    encrypt(schedule, data.data(), data.size());
    EXPECT_EQ(ToHex(data.data(), data.size()), row[4]);
    decrypt(schedule, data.data(), data.size());
    EXPECT_EQ(ToHex(data.data(), data.size()), row[3]);
  }
}

TEST(AesCipher, FieldArithmetic) {
  EXPECT_EQ(AesCipher::GfMultiply(0x57, 0x83), 0xc1);  // the worked product of FIPS-197
  EXPECT_EQ(AesCipher::GfMultiply(0x57, 0x13), 0xfe);
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<std::uint8_t>(x);
    EXPECT_EQ(AesCipher::GfMultiply(b, 1), b);
    EXPECT_EQ(AesCipher::GfMultiply(1, b), b);
  }
}

TEST(AesCipher, Fips197Aes256BlockAndSchedule) {
  const AesCipher cipher;  // Nb 4, Nk 8, Nr 14
  ASSERT_EQ(cipher.RoundKeyBytes(), 240u);
  const std::string key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string plain = FromHex("00112233445566778899aabbccddeeff");
  std::uint8_t rounds[240];
  cipher.KeyExpansion(Bytes(key), rounds);
  // Last schedule words of FIPS-197 appendix A.3 (w56..w59).
  EXPECT_EQ(ToHex(rounds + 224, 16), "24fc79ccbf0979e9371ac23c6d68de36");

  std::uint8_t block[16];
  cipher.EncryptBlock(Bytes(plain), block, rounds);
  EXPECT_EQ(ToHex(block, 16), "8ea2b7ca516745bfeafc49904b496089");
  cipher.DecryptBlock(block, block, rounds);  // in place
  EXPECT_EQ(ToHex(block, 16), ToHex(Bytes(plain), 16));
}

TEST(AesCipher, RowsAndColumns) {
  const AesCipher cipher;
  AesCipher::State state{};
  for (int c = 0; c < 4; ++c) state[1][c] = static_cast<std::uint8_t>(c);
  cipher.RotateRow(state, 1, 1);
  EXPECT_EQ((std::vector<int>{state[1][0], state[1][1], state[1][2], state[1][3]}), (std::vector<int>{1, 2, 3, 0}));

  // FIPS-197 MixColumns example column db 13 53 45 -> 8e 4d a1 bc, undone by InvMixColumns.
  AesCipher::State mixed{};
  const std::uint8_t column[4] = {0x8e, 0x4d, 0xa1, 0xbc};
  for (int r = 0; r < 4; ++r) mixed[r][0] = column[r];
  cipher.InvMixColumns(mixed);
  EXPECT_EQ((std::vector<int>{mixed[0][0], mixed[1][0], mixed[2][0], mixed[3][0]}),
            (std::vector<int>{0xdb, 0x13, 0x53, 0x45}));
}

TEST(AesCipher, CbcKnownAnswers) { ExpectKnownAnswers(aes_reference::EncryptCbc, aes_reference::DecryptCbc); }

TEST(AesCipher, XorBytesInPlace) {
  std::uint8_t a[5] = {1, 2, 3, 4, 5};
  const std::uint8_t b[5] = {1, 1, 1, 1, 0xff};
  XorBytes(a, b, a, 5);
  EXPECT_EQ(ToHex(a, 5), "00030205fa");
}

using AesPaths = testing::WithEachAesPath;

// The selected path, through the selector as the codec calls it.
TEST_P(AesPaths, KnownAnswers) {
  ExpectKnownAnswers(
      [](const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) { EncryptCbc(key, data, size); },
      [](const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) { DecryptCbc(key, data, size); });
}

// Every count of blocks up to three of the widest groups (sixteen blocks) and one more, so that
// each engine's groups and every tail after them run, and a long text.
TEST_P(AesPaths, AgreesWithReferenceOnRandomData) {
  std::mt19937 random(7);
  std::vector<std::size_t> counts;
  for (std::size_t blocks = 1; blocks <= 49; ++blocks) counts.push_back(blocks);
  counts.push_back(257);
  for (const std::size_t blocks : counts) {
    std::uint8_t key[32], iv[16];
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    for (auto& b : iv) b = static_cast<std::uint8_t>(random());
    const Aes256CbcKey schedule(key, iv);
    std::vector<std::uint8_t> data(16 * blocks);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> expected = data;
    aes_reference::EncryptCbc(schedule, expected.data(), expected.size());
    std::vector<std::uint8_t> actual = data;
    EncryptCbc(GetParam(), schedule, actual.data(), actual.size());
    EXPECT_EQ(actual, expected) << blocks << " blocks";
    DecryptCbc(GetParam(), schedule, actual.data(), actual.size());
    EXPECT_EQ(actual, data) << blocks << " blocks";
  }
}

// Each path expands the key its own way (the constant-time circuit, or aeskeygenassist and
// aesimc); both schedules must be the textbook one byte for byte, on keys that reach every
// S-box input.
TEST_P(AesPaths, KeySchedulesMatchReference) {
  const AesCipher reference;
  std::mt19937 random(11);
  for (int trial = 0; trial < 64; ++trial) {
    std::uint8_t key[32], iv[16] = {};
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    std::uint8_t expected[240];
    reference.KeyExpansion(key, expected);
    const Aes256CbcKey schedule(key, iv);
    ASSERT_EQ(ToHex(schedule.encryptRounds, 240), ToHex(expected, 240)) << "trial " << trial;
    // The inverse cipher's schedule: the rounds backwards, InvMixColumns on all but the outer two.
    for (int round = 0; round <= 14; ++round) {
      const std::uint8_t* source = expected + 16 * (14 - round);
      AesCipher::State state{};
      for (int k = 0; k < 16; ++k) state[k % 4][k / 4] = source[k];
      if (round != 0 && round != 14) reference.InvMixColumns(state);
      std::uint8_t inverse[16];
      for (int k = 0; k < 16; ++k) inverse[k] = state[k % 4][k / 4];
      ASSERT_EQ(ToHex(schedule.decryptRounds + 16 * round, 16), ToHex(inverse, 16))
          << "trial " << trial << ", round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, AesPaths, ::testing::ValuesIn(testing::AllAesPaths), testing::PathName<aes::Path>);

TEST(AesSelection, FastestAvailableIsActiveAndUnavailableIsRefused) {
  const aes::Path active = aes::Active();
  // The widest VAES, else AES-NI, else SSSE3, else the bitsliced engine.
  const aes::Path expected = aes::IsAvailable(aes::Path::Vaes512) ? aes::Path::Vaes512
                             : aes::IsAvailable(aes::Path::Vaes)  ? aes::Path::Vaes
                             : aes::IsAvailable(aes::Path::AesNi) ? aes::Path::AesNi
                             : aes::IsAvailable(aes::Path::Ssse3) ? aes::Path::Ssse3
                                                                  : aes::Fallback;
  EXPECT_EQ(active, expected) << aes::Name(active);
  for (const aes::Path path : {aes::Path::Ssse3, aes::Path::AesNi, aes::Path::Vaes, aes::Path::Vaes512}) {
    if (aes::IsAvailable(path)) continue;
    EXPECT_FALSE(aes::Select(path));
    EXPECT_EQ(aes::Active(), active);
  }
}

}  // namespace
}  // namespace velmora

// SHA-256 on every engine against the known answers of sha256.tsv (hashlib's digests of every
// length up to 1,100 bytes and around the block boundaries up to 1 MiB, and FIPS 180's
// examples), each message at an aligned and an unaligned address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/sha256/sha256.h"
#include "sha256_vectors.h"
#include "support/implementations.h"
#include "support/known_answers.h"

namespace velmora {
namespace {

using testing::ParseTable;
using testing::ToHex;

// The test stream of sha256_vectors.py.
std::vector<std::uint8_t> Stream(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t x = 0x12345678;
  for (std::uint8_t& byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// The message a row names.
std::vector<std::uint8_t> MessageOf(const testing::Row& row, const std::vector<std::uint8_t>& stream) {
  if (row[0] == "text") return {row[1].begin(), row[1].end()};
  const std::size_t length = std::stoul(row[1]);
  if (row[0] == "repeat") return std::vector<std::uint8_t>(length, 'a');
  EXPECT_EQ(row[0], "stream");
  return {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)};
}

using Sha256Paths = testing::OnEachPath<sha256::Path>;

TEST_P(Sha256Paths, KnownAnswersAtEveryLengthAndAlignment) {
  const std::vector<testing::Row> rows = ParseTable(Sha256Vectors);
  ASSERT_GT(rows.size(), 1300u);
  const std::vector<std::uint8_t> stream = Stream(std::size_t{1} << 20);
  std::vector<std::uint8_t> shifted;
  for (const testing::Row& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::vector<std::uint8_t> message = MessageOf(row, stream);
    SCOPED_TRACE(row[0] + " " + (row[0] == "text" ? row[1] : std::to_string(message.size())));
    std::uint8_t digest[Sha256DigestBytes];
    Sha256(GetParam(), message.data(), message.size(), digest);
    EXPECT_EQ(ToHex(digest, sizeof digest), row[2]);
    // One byte on, so that no block of the message is aligned.
    shifted.assign(message.size() + 1, 0);
    if (!message.empty()) std::memcpy(shifted.data() + 1, message.data(), message.size());
    std::memset(digest, 0, sizeof digest);
    Sha256(GetParam(), shifted.data() + 1, message.size(), digest);
    EXPECT_EQ(ToHex(digest, sizeof digest), row[2]) << "unaligned";
  }
}

INSTANTIATE_TEST_SUITE_P(All, Sha256Paths, ::testing::ValuesIn(testing::PathsOf<sha256::Path>()),
                         testing::PathName<sha256::Path>);

// The digest the key derivation takes is the active engine's.
TEST(Sha256, TheActiveEngineIsTheOneCalled) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  std::uint8_t digest[Sha256DigestBytes];
  Sha256(abc, sizeof abc, digest);
  EXPECT_EQ(ToHex(digest, sizeof digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace velmora

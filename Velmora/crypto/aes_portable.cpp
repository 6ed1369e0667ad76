// Table-driven AES-256: each round is four table lookups per column word (see aes_tables.h).
#include "crypto/aes_portable.h"

#include "crypto/aes_tables.h"
#include "crypto/secure_bytes.h"

namespace velmora::aes_portable {
namespace {

using aes_tables::DecryptTables;
using aes_tables::EncryptTables;
using aes_tables::InverseSbox;
using aes_tables::Sbox;

constexpr int Rounds = Aes256Rounds;

inline std::uint32_t LoadWord(const std::uint8_t* bytes) noexcept {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

inline void StoreWord(std::uint32_t word, std::uint8_t* bytes) noexcept {
  bytes[0] = static_cast<std::uint8_t>(word);
  bytes[1] = static_cast<std::uint8_t>(word >> 8);
  bytes[2] = static_cast<std::uint8_t>(word >> 16);
  bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

inline std::uint8_t Byte(std::uint32_t word, int row) noexcept {
  return static_cast<std::uint8_t>(word >> (8 * row));
}

struct Schedule {
  std::uint32_t words[4 * (Rounds + 1)];
  explicit Schedule(const std::uint8_t* bytes) noexcept {
    for (int i = 0; i < 4 * (Rounds + 1); ++i) words[i] = LoadWord(bytes + 4 * i);
  }
  ~Schedule() { Wipe(words, sizeof words); }
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;
};

// s holds the state's four columns and receives the result; every round key, the first and
// the last included, is XORed in here, from rk on.
inline void EncryptWords(std::uint32_t s[4], const std::uint32_t* rk) noexcept {
  std::uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  for (int round = 1; round < Rounds; ++round) {
    rk += 4;
    // Row r of output column j comes from input column j + r (ShiftRows).
    const std::uint32_t t0 = EncryptTables[0][Byte(s0, 0)] ^ EncryptTables[1][Byte(s1, 1)] ^
                             EncryptTables[2][Byte(s2, 2)] ^ EncryptTables[3][Byte(s3, 3)] ^ rk[0];
    const std::uint32_t t1 = EncryptTables[0][Byte(s1, 0)] ^ EncryptTables[1][Byte(s2, 1)] ^
                             EncryptTables[2][Byte(s3, 2)] ^ EncryptTables[3][Byte(s0, 3)] ^ rk[1];
    const std::uint32_t t2 = EncryptTables[0][Byte(s2, 0)] ^ EncryptTables[1][Byte(s3, 1)] ^
                             EncryptTables[2][Byte(s0, 2)] ^ EncryptTables[3][Byte(s1, 3)] ^ rk[2];
    const std::uint32_t t3 = EncryptTables[0][Byte(s3, 0)] ^ EncryptTables[1][Byte(s0, 1)] ^
                             EncryptTables[2][Byte(s1, 2)] ^ EncryptTables[3][Byte(s2, 3)] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return aes_tables::Column(Sbox[Byte(a, 0)], Sbox[Byte(b, 1)], Sbox[Byte(c, 2)], Sbox[Byte(d, 3)]);
  };
  s[0] = last(s0, s1, s2, s3) ^ rk[0];
  s[1] = last(s1, s2, s3, s0) ^ rk[1];
  s[2] = last(s2, s3, s0, s1) ^ rk[2];
  s[3] = last(s3, s0, s1, s2) ^ rk[3];
}

// Decrypts Lanes blocks side by side: CBC decryption has no chain between blocks, and
// interleaving independent lookups keeps the CPU busy while each one waits on the last.
template <int Lanes>
inline void DecryptWords(std::uint32_t (*s)[4], const std::uint32_t* rk) noexcept {
  std::uint32_t x[Lanes][4];
  for (int l = 0; l < Lanes; ++l) {
    for (int c = 0; c < 4; ++c) x[l][c] = s[l][c] ^ rk[c];
  }
  for (int round = 1; round < Rounds; ++round) {
    rk += 4;
    for (int l = 0; l < Lanes; ++l) {
      const std::uint32_t s0 = x[l][0], s1 = x[l][1], s2 = x[l][2], s3 = x[l][3];
      // Row r of output column j comes from input column j - r (InvShiftRows).
      x[l][0] = DecryptTables[0][Byte(s0, 0)] ^ DecryptTables[1][Byte(s3, 1)] ^ DecryptTables[2][Byte(s2, 2)] ^
                DecryptTables[3][Byte(s1, 3)] ^ rk[0];
      x[l][1] = DecryptTables[0][Byte(s1, 0)] ^ DecryptTables[1][Byte(s0, 1)] ^ DecryptTables[2][Byte(s3, 2)] ^
                DecryptTables[3][Byte(s2, 3)] ^ rk[1];
      x[l][2] = DecryptTables[0][Byte(s2, 0)] ^ DecryptTables[1][Byte(s1, 1)] ^ DecryptTables[2][Byte(s0, 2)] ^
                DecryptTables[3][Byte(s3, 3)] ^ rk[2];
      x[l][3] = DecryptTables[0][Byte(s3, 0)] ^ DecryptTables[1][Byte(s2, 1)] ^ DecryptTables[2][Byte(s1, 2)] ^
                DecryptTables[3][Byte(s0, 3)] ^ rk[3];
    }
  }
  rk += 4;
  const auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return aes_tables::Column(InverseSbox[Byte(a, 0)], InverseSbox[Byte(b, 1)], InverseSbox[Byte(c, 2)],
                              InverseSbox[Byte(d, 3)]);
  };
  for (int l = 0; l < Lanes; ++l) {
    const std::uint32_t s0 = x[l][0], s1 = x[l][1], s2 = x[l][2], s3 = x[l][3];
    s[l][0] = last(s0, s3, s2, s1) ^ rk[0];
    s[l][1] = last(s1, s0, s3, s2) ^ rk[1];
    s[l][2] = last(s2, s1, s0, s3) ^ rk[2];
    s[l][3] = last(s3, s2, s1, s0) ^ rk[3];
  }
}

// Decrypts Lanes blocks at block and XORs each with the ciphertext block before it (chain for
// the first), leaving chain at the last ciphertext block.
template <int Lanes>
inline void DecryptBlocks(const std::uint32_t* rounds, std::uint8_t* block, std::uint32_t chain[4]) noexcept {
  std::uint32_t state[Lanes][4], cipher[Lanes][4];
  for (int l = 0; l < Lanes; ++l) {
    for (int c = 0; c < 4; ++c) state[l][c] = cipher[l][c] = LoadWord(block + 16 * l + 4 * c);
  }
  DecryptWords<Lanes>(state, rounds);
  for (int l = 0; l < Lanes; ++l) {
    const std::uint32_t* previous = l == 0 ? chain : cipher[l - 1];
    for (int c = 0; c < 4; ++c) StoreWord(state[l][c] ^ previous[c], block + 16 * l + 4 * c);
  }
  for (int c = 0; c < 4; ++c) chain[c] = cipher[Lanes - 1][c];
}

}  // namespace

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const Schedule schedule(key.encryptRounds);
  std::uint32_t chain[4];
  for (int c = 0; c < 4; ++c) chain[c] = LoadWord(key.iv + 4 * c);
  for (std::size_t offset = 0; offset < size; offset += 16) {
    std::uint8_t* block = data + offset;
    for (int c = 0; c < 4; ++c) chain[c] ^= LoadWord(block + 4 * c);
    EncryptWords(chain, schedule.words);
    for (int c = 0; c < 4; ++c) StoreWord(chain[c], block + 4 * c);
  }
}

void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const Schedule schedule(key.decryptRounds);
  std::uint32_t chain[4];
  for (int c = 0; c < 4; ++c) chain[c] = LoadWord(key.iv + 4 * c);
  std::size_t offset = 0;
  for (; offset + 32 <= size; offset += 32) DecryptBlocks<2>(schedule.words, data + offset, chain);
  if (offset < size) DecryptBlocks<1>(schedule.words, data + offset, chain);
}

}  // namespace velmora::aes_portable

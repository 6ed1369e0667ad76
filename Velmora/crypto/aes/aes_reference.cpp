// The reference engine; see aes_reference.h.
#include "crypto/aes/aes_reference.h"

#include <cstring>

#include "crypto/aes/aes_tables.h"
#include "crypto/runtime/secure_bytes.h"

namespace velmora {

// Runs AES one step at a time on a four-by-four byte state and chains the blocks in CBC mode.
// KeyExpansion fills the schedule that AddRoundKey later reads by round number. EncryptBlock and
// DecryptBlock load a block, walk that same schedule in opposite directions and store the result.
// The CBC functions change the caller's buffer in place and take a ready schedule from the key, so
// expansion must come first. The assertion ties the geometry fields to the shared schedule size.
static_assert(AesCipher().RoundKeyBytes() == Aes256RoundKeyBytes);

void XorBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

std::uint8_t AesCipher::GfMultiply(std::uint8_t a, std::uint8_t b) noexcept { return aes_tables::GfMultiply(a, b); }

// Builds the schedule as four-byte words, each the word Nk places back XORed with temp, which
// derives from the word just before. The key itself forms words 0 to 7, so the loop starts at word
// 8.
void AesCipher::KeyExpansion(const std::uint8_t* key, std::uint8_t* roundKeys) const noexcept {
  std::memcpy(roundKeys, key, static_cast<std::size_t>(4 * Nk));
  const int words = Nb * (Nr + 1);
  for (int i = Nk; i < words; ++i) {
    std::uint8_t temp[4];
    std::memcpy(temp, roundKeys + 4 * (i - 1), 4);
    if (i % Nk == 0) {
      // The rotation overwrites temp[0] first, so its old value is kept for the last byte.
      const std::uint8_t first = temp[0];
      temp[0] = aes_tables::Sbox[temp[1]];
      temp[1] = aes_tables::Sbox[temp[2]];
      temp[2] = aes_tables::Sbox[temp[3]];
      temp[3] = aes_tables::Sbox[first];
      std::uint8_t roundConstant = 1;
      // Doubles i / Nk - 1 times: word 8 gets 1, word 16 gets 2, word 24 gets 4.
      for (int step = 1; step < i / Nk; ++step) roundConstant = aes_tables::Xtime(roundConstant);
      temp[0] ^= roundConstant;
    } else if (Nk > 6 && i % Nk == 4) {
      // With Nk = 8 this reaches words 12, 20, 28 and so on, which are substituted but neither
      // rotated nor given a constant.
      for (std::uint8_t& byte : temp) byte = aes_tables::Sbox[byte];
    }
    for (int b = 0; b < 4; ++b) {
      roundKeys[4 * i + b] = static_cast<std::uint8_t>(roundKeys[4 * (i - Nk) + b] ^ temp[b]);
    }
  }
}

void AesCipher::Load(const std::uint8_t* in, State& state) const noexcept {
  // The state fills column by column: byte 6 goes to row 2, column 1.
  for (int k = 0; k < 4 * Nb; ++k) state[k % 4][k / 4] = in[k];
}

void AesCipher::Store(const State& state, std::uint8_t* out) const noexcept {
  for (int k = 0; k < 4 * Nb; ++k) out[k] = state[k % 4][k / 4];
}

void AesCipher::AddRoundKey(State& state, const std::uint8_t* roundKeys, int round) const noexcept {
  const std::uint8_t* words = roundKeys + round * Nb * 4;
  for (int c = 0; c < Nb; ++c) {
    for (int r = 0; r < 4; ++r) state[r][c] ^= words[4 * c + r];
  }
}

void AesCipher::SubBytes(State& state, const std::array<std::uint8_t, 256>& box) const noexcept {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < Nb; ++c) state[r][c] = box[state[r][c]];
  }
}

void AesCipher::RotateRow(State& state, int row, int shift) const noexcept {
  State::value_type rotated;
  // Rotates left through a copy, since writing in place would destroy bytes still to be read.
  for (int i = 0; i < Nb; ++i) rotated[i] = state[row][(shift + i) % Nb];
  for (int i = 0; i < Nb; ++i) state[row][i] = rotated[i];
}

void AesCipher::ShiftRows(State& state, bool inverse) const noexcept {
  // Row 0 never moves. Left by Nb - r undoes left by r: row 1 goes 1, then 3, a full turn of 4.
  for (int r = 1; r < 4; ++r) RotateRow(state, r, inverse ? Nb - r : r);
}

void AesCipher::MixColumns(State& state) const noexcept {
  for (int c = 0; c < Nb; ++c) {
    const std::uint8_t a0 = state[0][c], a1 = state[1][c], a2 = state[2][c], a3 = state[3][c];
    const std::uint8_t b0 = aes_tables::Xtime(a0), b1 = aes_tables::Xtime(a1);
    const std::uint8_t b2 = aes_tables::Xtime(a2), b3 = aes_tables::Xtime(a3);
    // Two times a byte is its b value and three times is a ^ b, so this row is 2 a0 + 3 a1 + a2 +
    // a3.
    state[0][c] = static_cast<std::uint8_t>(b0 ^ a1 ^ b1 ^ a2 ^ a3);
    state[1][c] = static_cast<std::uint8_t>(a0 ^ b1 ^ a2 ^ b2 ^ a3);
    state[2][c] = static_cast<std::uint8_t>(a0 ^ a1 ^ b2 ^ a3 ^ b3);
    state[3][c] = static_cast<std::uint8_t>(a0 ^ b0 ^ a1 ^ a2 ^ b3);
  }
}

void AesCipher::InvMixColumns(State& state) const noexcept {
  for (int c = 0; c < Nb; ++c) {
    const std::uint8_t a0 = state[0][c], a1 = state[1][c], a2 = state[2][c], a3 = state[3][c];
    state[0][c] = static_cast<std::uint8_t>(GfMultiply(0x0e, a0) ^ GfMultiply(0x0b, a1) ^ GfMultiply(0x0d, a2) ^
                                            GfMultiply(0x09, a3));
    state[1][c] = static_cast<std::uint8_t>(GfMultiply(0x09, a0) ^ GfMultiply(0x0e, a1) ^ GfMultiply(0x0b, a2) ^
                                            GfMultiply(0x0d, a3));
    state[2][c] = static_cast<std::uint8_t>(GfMultiply(0x0d, a0) ^ GfMultiply(0x09, a1) ^ GfMultiply(0x0e, a2) ^
                                            GfMultiply(0x0b, a3));
    state[3][c] = static_cast<std::uint8_t>(GfMultiply(0x0b, a0) ^ GfMultiply(0x0d, a1) ^ GfMultiply(0x09, a2) ^
                                            GfMultiply(0x0e, a3));
  }
}

void AesCipher::EncryptBlock(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* roundKeys) const noexcept {
  State state{};
  Load(in, state);
  AddRoundKey(state, roundKeys, 0);
  for (int round = 1; round < Nr; ++round) {
    SubBytes(state, aes_tables::Sbox);
    ShiftRows(state, false);
    MixColumns(state);
    AddRoundKey(state, roundKeys, round);
  }
  // The last round has no MixColumns, so it stands outside the loop.
  SubBytes(state, aes_tables::Sbox);
  ShiftRows(state, false);
  AddRoundKey(state, roundKeys, Nr);
  Store(state, out);
  Wipe(&state, sizeof state);
}

void AesCipher::DecryptBlock(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* roundKeys) const noexcept {
  State state{};
  Load(in, state);
  AddRoundKey(state, roundKeys, Nr);
  for (int round = Nr - 1; round >= 1; --round) {
    SubBytes(state, aes_tables::InverseSbox);
    ShiftRows(state, true);
    // The key goes in before InvMixColumns, which lets the encryption schedule serve unchanged;
    // swapping the two would need transformed round keys.
    AddRoundKey(state, roundKeys, round);
    InvMixColumns(state);
  }
  SubBytes(state, aes_tables::InverseSbox);
  ShiftRows(state, true);
  AddRoundKey(state, roundKeys, 0);
  Store(state, out);
  Wipe(&state, sizeof state);
}

namespace aes_reference {

// size must be a multiple of the block size, as the loop handles whole blocks only; zero leaves
// the data untouched.
void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const AesCipher cipher;
  std::uint8_t chain[AesBlockBytes];
  std::memcpy(chain, key.iv, sizeof chain);
  for (std::size_t offset = 0; offset < size; offset += AesBlockBytes) {
    XorBytes(chain, data + offset, chain, AesBlockBytes);
    cipher.EncryptBlock(chain, data + offset, key.encryptRounds);
    std::memcpy(chain, data + offset, sizeof chain);
  }
}

void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const AesCipher cipher;
  std::uint8_t chain[AesBlockBytes], cipherBlock[AesBlockBytes];
  std::memcpy(chain, key.iv, sizeof chain);
  for (std::size_t offset = 0; offset < size; offset += AesBlockBytes) {
    // Decryption overwrites this ciphertext, which the next block still needs as its chain value.
    std::memcpy(cipherBlock, data + offset, sizeof cipherBlock);
    cipher.DecryptBlock(cipherBlock, data + offset, key.encryptRounds);
    XorBytes(data + offset, chain, data + offset, AesBlockBytes);
    std::memcpy(chain, cipherBlock, sizeof chain);
  }
}

}  // namespace aes_reference
}  // namespace velmora

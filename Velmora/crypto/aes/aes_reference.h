// The reference engine: the AES block cipher written step by step after FIPS-197, with the
// AES-256 geometry in fields, and CBC over it. It is the readable reference the engines are
// tested against, and built only into the tests' own library: it looks up tables with secret
// bytes, so it is never a path of what ships.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/aes/aes256_cbc.h"

namespace velmora {

// out[i] = a[i] ^ b[i]; out may be a or b.
void XorBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n) noexcept;

class AesCipher {
 public:
  // state[row][column]
  using State = std::array<std::array<std::uint8_t, 4>, 4>;

  const std::int32_t Nb = 4;  // columns of the state, as State has them
  const std::int32_t Nk = 8;
  const std::int32_t Nr = Aes256Rounds;
  const std::int32_t blockBytes = static_cast<std::int32_t>(AesBlockBytes);

  // Bytes of the schedule that KeyExpansion writes: 4 * Nb * (Nr + 1).
  constexpr std::size_t RoundKeyBytes() const noexcept { return static_cast<std::size_t>(4 * Nb * (Nr + 1)); }

  void KeyExpansion(const std::uint8_t* key, std::uint8_t* roundKeys) const noexcept;
  // in and out may be the same buffer: the whole block is loaded before anything is stored.
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* roundKeys) const noexcept;
  void DecryptBlock(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* roundKeys) const noexcept;

  void RotateRow(State& state, int row, int shift) const noexcept;
  void InvMixColumns(State& state) const noexcept;
  static std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b) noexcept;

 private:
  void Load(const std::uint8_t* in, State& state) const noexcept;
  void Store(const State& state, std::uint8_t* out) const noexcept;
  void AddRoundKey(State& state, const std::uint8_t* roundKeys, int round) const noexcept;
  void SubBytes(State& state, const std::array<std::uint8_t, 256>& box) const noexcept;
  void ShiftRows(State& state, bool inverse) const noexcept;
  void MixColumns(State& state) const noexcept;
};

namespace aes_reference {

// As velmora::EncryptCbc and DecryptCbc, on the key's encryption schedule alone.
void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;

}  // namespace aes_reference
}  // namespace velmora

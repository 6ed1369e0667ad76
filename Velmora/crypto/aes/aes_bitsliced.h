// Constant-time AES-256 for any CPU, bitsliced in 64-bit words: no table, no branch and no
// address depends on key, round keys or data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes/aes256_cbc.h"

namespace velmora::aes_bitsliced {

// The 240-byte schedules of a 32-byte key: the cipher's, and the equivalent inverse cipher's in
// the order it is used (InvMixColumns applied to the inner round keys).
void ExpandKey(const std::uint8_t* key, std::uint8_t* encryptRounds, std::uint8_t* decryptRounds) noexcept;
void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;

}  // namespace velmora::aes_bitsliced

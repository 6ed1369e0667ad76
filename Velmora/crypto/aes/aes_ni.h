// AES-256 with the AES-NI instructions. Only the functions in aes_ni.cpp carry the CPU-feature
// attributes, so the library still loads and runs on a CPU without them; callers must ask
// aes::IsAvailable(aes::Path::AesNi) first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes/aes256_cbc.h"

namespace velmora::aes_ni {

// The 240-byte schedules of a 32-byte key, as aes_bitsliced::ExpandKey, from aeskeygenassist and
// aesimc: no table lookups.
void ExpandKey(const std::uint8_t* key, std::uint8_t* encryptRounds, std::uint8_t* decryptRounds) noexcept;
void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
// See velmora::EncryptCbcToHex.
void EncryptCbcToHex(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                     char* hex) noexcept;

}  // namespace velmora::aes_ni

// AES-256 CBC by SSSE3 vector permutes: constant time like the bitsliced code, and several
// times faster where one block follows another. Only the functions in aes_ssse3.cpp carry the
// CPU-feature attribute; callers must ask aes::IsAvailable(aes::Path::Ssse3) first. The key
// schedule is the bitsliced engine's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes/aes256_cbc.h"

namespace velmora::aes_ssse3 {

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;

}  // namespace velmora::aes_ssse3

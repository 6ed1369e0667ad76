// AES-256 CBC decryption with VAES: the AES rounds on every 128-bit lane of a 256-bit (AVX2) or
// 512-bit (AVX-512) register. CBC decryption has no chain between blocks, so it runs many at
// once; encryption has one chain and gains nothing from wide registers, so the VAES rows keep
// the AES-NI key schedule and encryption. Only the functions in aes_vaes.cpp carry the
// CPU-feature attributes; callers must ask aes::IsAvailable first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes/aes256_cbc.h"

namespace velmora::aes_vaes {

// 256-bit: AVX2 and VAES, sixteen ymm-wide blocks in flight on x86-64.
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
// 512-bit: AVX-512F/VL and VAES, on x86-64 alone (32-bit code has eight vector registers).
void DecryptCbc512(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;

}  // namespace velmora::aes_vaes

// Table-driven AES-256 for any CPU: whole 32-bit column words per round step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes256_cbc.h"

namespace velmora::aes_portable {

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;

}  // namespace velmora::aes_portable

// Derivation of the key and vector texts from device identifier, salt and user text. Whatever
// is to decrypt this library's ciphertext must repeat these steps exactly.
#pragma once

#include <optional>
#include <string_view>

#include "crypto/aes/aes256_cbc.h"
#include "crypto/runtime/secure_bytes.h"

namespace velmora {

inline constexpr std::string_view KeySalt = "quvek";

// A derived key: the digest it comes from, its key and vector texts and their expansion.
struct DerivedKey {
  Text digestHex;
  Text keyText;
  Text ivText;
  Aes256CbcKey roundKeys;
};

// deviceId, then KeySalt, then userText, with nothing between and no terminator. Each of these
// gives no value only when memory runs out.
std::optional<Text> BuildKeyMaterial(std::string_view deviceId, std::string_view userText) noexcept;
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::optional<Text> Sha256Hex(std::string_view bytes) noexcept;

// The key of a device identifier and a user text. Note that the AES key is the 32 ASCII
// characters of keyText, not the digest bytes they spell, and the vector is the first 16
// characters of ivText: the digest's last 16 characters never reach the cipher.
std::optional<DerivedKey> DeriveKey(std::string_view deviceId, std::string_view userText) noexcept;

}  // namespace velmora

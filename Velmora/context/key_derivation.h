// Derivation of the key and vector texts from device identifier, salt and user text. Whatever
// is to decrypt this library's ciphertext must repeat these steps exactly.
#pragma once

#include <string_view>

#include "context/cipher_context.h"
#include "crypto/aes256_cbc.h"
#include "crypto/secure_bytes.h"

namespace velmora {

inline constexpr std::string_view KeySalt = "quvek";

// A derived key before it is stored in a context.
struct DerivedKey {
  Text digestHex;
  Text keyText;
  Text ivText;
  Aes256CbcKey roundKeys;
};

// deviceId, then KeySalt, then userInfo, with nothing between and no terminator.
Text BuildKeyMaterial(const CipherContext& context);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
Text Sha256Hex(std::string_view bytes);

// Computes the key of the context's current texts without storing it. Note that the AES key is
// the 32 ASCII characters of keyText, not the digest bytes they spell, and the vector is the
// first 16 characters of ivText: the digest's last 16 characters never reach the cipher.
DerivedKey DeriveKey(const CipherContext& context);
// Stores a derived key in the context; cannot fail.
void StoreKey(CipherContext& context, DerivedKey&& key) noexcept;
// DeriveKey and StoreKey together.
void MakeKey(CipherContext& context);

}  // namespace velmora

// Key derivation: SHA-256 (OpenSSL's libcrypto) over identifier, salt and user text.
#include "context/key_derivation.h"

// The three-call SHA-256 interface is what the key derivation is defined by; OpenSSL 3 marks it
// deprecated but keeps it, and it links far less of libcrypto than EVP does.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace velmora {

Text BuildKeyMaterial(std::string_view deviceId, std::string_view userText) {
  Text material;
  material.reserve(deviceId.size() + KeySalt.size() + userText.size());
  material.insert(material.end(), deviceId.begin(), deviceId.end());
  material.insert(material.end(), KeySalt.begin(), KeySalt.end());
  material.insert(material.end(), userText.begin(), userText.end());
  return material;
}

Text Sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX state;
  SHA256_Init(&state);
  SHA256_Update(&state, bytes.data(), bytes.size());
  SHA256_Final(digest, &state);
  Wipe(&state, sizeof state);

  // The digits are the key text, so each is computed from its nibble with masks, not looked
  // up in a table or chosen by a branch: nibble + '0', plus 'a' - '0' - 10 when it is over 9.
  const auto digit = [](unsigned nibble) {
    const unsigned overNine = ((9u - nibble) >> 8) & 1u;  // 1 exactly when the subtraction wrapped
    return static_cast<std::uint8_t>(nibble + '0' + ((0u - overNine) & ('a' - '0' - 10)));
  };
  Text hex(2 * SHA256_DIGEST_LENGTH);
  for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    hex[2 * i] = digit(digest[i] >> 4);
    hex[2 * i + 1] = digit(digest[i] & 15u);
  }
  Wipe(digest, sizeof digest);
  return hex;
}

DerivedKey DeriveKey(std::string_view deviceId, std::string_view userText) {
  const Text material = BuildKeyMaterial(deviceId, userText);
  DerivedKey key;
  key.digestHex = Sha256Hex(View(material));
  key.keyText.assign(key.digestHex.begin(), key.digestHex.begin() + 32);
  key.ivText.assign(key.digestHex.begin() + 32, key.digestHex.end());
  key.roundKeys = Aes256CbcKey(key.keyText.data(), key.ivText.data());
  return key;
}

}  // namespace velmora

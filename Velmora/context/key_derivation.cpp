// Key derivation: SHA-256 (the library's own) over identifier, salt and user text.
#include "context/key_derivation.h"

#include "crypto/sha256/sha256.h"

namespace velmora {

std::optional<Text> BuildKeyMaterial(std::string_view deviceId, std::string_view userText) noexcept {
  Text material;
  if (!material.Reserve(deviceId.size() + KeySalt.size() + userText.size())) return std::nullopt;
  // Within the reserved room, so none of these can fail.
  (void)material.Append(deviceId);
  (void)material.Append(KeySalt);
  (void)material.Append(userText);
  return material;
}

std::optional<Text> Sha256Hex(std::string_view bytes) noexcept {
  Text hex;
  if (!hex.Resize(2 * Sha256DigestBytes)) return std::nullopt;
  std::uint8_t digest[Sha256DigestBytes];
  Sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), digest);

  // The digits are the key text, so each is computed from its nibble with masks, not looked
  // up in a table or chosen by a branch: nibble + '0', plus 'a' - '0' - 10 when it is over 9.
  const auto digit = [](unsigned nibble) {
    const unsigned overNine = ((9u - nibble) >> 8) & 1u;  // 1 exactly when the subtraction wrapped
    return static_cast<std::uint8_t>(nibble + '0' + ((0u - overNine) & ('a' - '0' - 10)));
  };
  for (std::size_t i = 0; i < Sha256DigestBytes; ++i) {
    hex[2 * i] = digit(digest[i] >> 4);
    hex[2 * i + 1] = digit(digest[i] & 15u);
  }
  Wipe(digest, sizeof digest);
  return hex;
}

std::optional<DerivedKey> DeriveKey(std::string_view deviceId, std::string_view userText) noexcept {
  const std::optional<Text> material = BuildKeyMaterial(deviceId, userText);
  if (!material) return std::nullopt;
  std::optional<Text> digestHex = Sha256Hex(View(*material));
  if (!digestHex) return std::nullopt;
  const char* digits = reinterpret_cast<const char*>(digestHex->data());
  std::optional<DerivedKey> key(std::in_place);
  if (!key->keyText.Append({digits, 32}) || !key->ivText.Append({digits + 32, 32})) return std::nullopt;
  key->digestHex = static_cast<Text&&>(*digestHex);
  key->roundKeys = Aes256CbcKey(key->keyText.data(), key->ivText.data());
  return key;
}

}  // namespace velmora

// The five functions' one record of state: the user text, the device identifier, the key they
// run under (a CipherKey, derived on the first encode or decode after the user text was set) and
// the last result of each direction, with the two codec calls that run on it.
#pragma once

#include <cstddef>
#include <string_view>

#include "context/cipher_key.h"
#include "crypto/runtime/secure_bytes.h"

namespace velmora {

class CipherContext {
 public:
  // Builds the context with its identifier, already in its multibyte form (LoadDeviceId fetches
  // and converts it); an empty one leaves the context never ready.
  explicit CipherContext(Text knownDeviceId) noexcept;
  // Wipes every text and destroys the key.
  ~CipherContext();

  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;

  // Ready when there is a device identifier and a user text.
  bool IsReady() const noexcept { return !deviceId.empty() && !userInfo.empty(); }

  // Sets the user text, destroys the old key and asks for a new one on the next encode or
  // decode. False when memory ran out; then nothing changed.
  [[nodiscard]] bool SetUserInfo(std::string_view text) noexcept;

  // Encrypts a text, or decrypts a ciphertext (the lenient rule: any characters, read two at a
  // time), and keeps the result, deriving the key first if the user text was set since the last
  // one. Both need a ready context and an input within its limit. Both return the result, or
  // nullptr when memory ran out, and then nothing changed.
  [[nodiscard]] const Text* EncodeText(std::string_view text) noexcept;
  [[nodiscard]] const Text* DecodeText(std::string_view hexText) noexcept;

  // The identifier the context was built with (keys of other user texts are made from it).
  std::string_view DeviceId() const noexcept { return View(deviceId); }
  // The last result of each direction, for the getters.
  const Text& EncodedText() const noexcept { return encodedText; }
  const Text& DecodedText() const noexcept { return decodedText; }
  // Whether a key is derived: none after a new user text until the next encode or decode.
  bool HoldsKey() const noexcept { return key != nullptr; }

 private:
  // The steps of a codec call (cipher_context.cpp).
  struct Pending;
  bool Prepare(Pending& pending, Text& field, std::size_t size) noexcept;
  void Commit(Pending& pending, Text& field, std::size_t length) noexcept;

  Text userInfo;
  Text deviceId;
  CipherKey* key = nullptr;
  Text encodedText;
  Text decodedText;
};

}  // namespace velmora

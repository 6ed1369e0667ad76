// The library's one record of state: the user text, the device identifier, the derived key and
// the last result of each direction, with the two codec calls that run on it.
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/aes/aes256_cbc.h"
#include "crypto/secure_bytes.h"

namespace velmora {

class CipherContext {
 public:
  // Builds the context with its identifier, already in its multibyte form (LoadDeviceId fetches
  // and converts it); an empty one leaves the context never ready.
  explicit CipherContext(Text knownDeviceId) noexcept;
  // Wipes every text and the expanded key.
  ~CipherContext();

  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;

  // Ready when there is a device identifier and a user text.
  bool IsReady() const noexcept { return !deviceId.empty() && !userInfo.empty(); }

  // Sets the user text, wipes the old key and asks for a new one on the next encode or decode.
  // False when memory ran out; then nothing changed.
  [[nodiscard]] bool SetUserInfo(std::string_view text) noexcept;

  // Encrypts a text, or decrypts a ciphertext, and keeps the result in encodedText or
  // decodedText, deriving the key first if the user text was set since the last one. Both need
  // a ready context and an input within its limit. Both return the field, or nullptr when
  // memory ran out, and then every field is as it was.
  [[nodiscard]] const Text* EncodeText(std::string_view text) noexcept;
  [[nodiscard]] const Text* DecodeText(std::string_view hexText) noexcept;

  Text userInfo;
  Text deviceId;
  Text digestHex;  // empty: no key derived since the user text was last set
  Text keyText;
  Text ivText;
  Text encodedText;
  Text decodedText;
  // The expanded form of keyText and ivText, kept with them so each call need not redo it.
  Aes256CbcKey roundKeys;

 private:
  // The stack depth test measures the work without the wipe.
  friend struct StackDepthProbe;
  // The work of EncodeText and DecodeText, each in a frame of its own that is gone, and its
  // stack wiped, before they return.
  const Text* Encode(std::string_view text) noexcept;
  const Text* Decode(std::string_view hexText) noexcept;
  // The steps of a codec call (cipher_context.cpp).
  struct Pending;
  bool Prepare(Pending& pending, Text& field, std::size_t size) noexcept;
  void Commit(Pending& pending, Text& field, std::size_t length) noexcept;
};

}  // namespace velmora

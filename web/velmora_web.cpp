// The WebAssembly module's entry points: a key made from a device identifier and a user text
// that the caller passes (a browser has no device library), and its encode, decode and
// destruction, with the key functions' result codes. They sit over the core (context/ and
// crypto/) as the shared library's key functions do, and hand out the key's address: the
// JavaScript wrapper (web/npm/index.js) keeps it private and never passes a dead one.
//
// Wiping: every heap block the core uses is wiped when it is freed (secure_bytes.h), the key
// when it is destroyed, and the wrapper wipes the buffers it copies inputs and results through.
// What a call leaves on the module's shadow stack (the part of linear memory below the stack
// pointer, where the compiler keeps what it must address: round keys, blocks, the digest's
// schedule) the wrapper wipes whole after each call, from JavaScript once the call has returned:
// from the stack's lower end up to the stack pointer, which is then back at its base. The wasm
// engine's own value stack and locals are out of reach of any code, the module's included.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>

#include "Velmora.h"
#include "context/cipher_key.h"
#include "crypto/secure_bytes.h"
#include "crypto/text_codec.h"

namespace {

// Whether bytes hold a zero byte, visiting every byte: the texts are secret, the answer is not.
bool HoldsZeroByte(const char* bytes, std::size_t size) noexcept {
  unsigned zero = 0;
  for (std::size_t i = 0; i < size; ++i) {
    zero |= (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) - 1u) >> 31;
  }
  return zero != 0;
}

bool IsHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Where a ciphertext's form fails, for the strict decode's message: the first character that is
// not a hexadecimal digit, else the start of an incomplete last block (or 0 for an empty text).
// The ciphertext is public, so this may branch on it.
std::size_t FormFault(std::string_view hex, int* reason) noexcept {
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (!IsHexDigit(hex[i])) {
      *reason = 1;  // not a hexadecimal digit
      return i;
    }
  }
  *reason = hex.empty() ? 2 : 3;  // empty, or not whole blocks of 32 digits
  return hex.size() - hex.size() % 32;
}

}  // namespace

extern "C" {

// Makes a key; *key is written only on VELMORA_RESULT_OK.
EMSCRIPTEN_KEEPALIVE int velmora_web_create(const char* deviceId, std::size_t deviceIdLength, const char* userText,
                                            std::size_t userTextLength, velmora::CipherKey** key) {
  if (deviceIdLength == 0) return VELMORA_RESULT_NOT_READY;
  if (key == nullptr || userTextLength == 0) return VELMORA_RESULT_REFUSED;
  if (HoldsZeroByte(deviceId, deviceIdLength) || HoldsZeroByte(userText, userTextLength)) {
    return VELMORA_RESULT_ZERO_BYTE;
  }
  velmora::CipherKey* made = velmora::CipherKey::Create({deviceId, deviceIdLength}, {userText, userTextLength});
  if (made == nullptr) return VELMORA_RESULT_NO_MEMORY;
  *key = made;
  return VELMORA_RESULT_OK;
}

// The ciphertext of text into buffer with its zero byte; *length gets the bytes it needs.
EMSCRIPTEN_KEEPALIVE int velmora_web_encode(const velmora::CipherKey* key, const char* text, std::size_t textLength,
                                            char* buffer, std::size_t bufferSize, std::size_t* length) {
  if (key == nullptr) return VELMORA_RESULT_NOT_A_KEY;
  if (length == nullptr || textLength > velmora::MaxEncodeInput) return VELMORA_RESULT_REFUSED;
  if (HoldsZeroByte(text, textLength)) return VELMORA_RESULT_ZERO_BYTE;
  const std::size_t characters = velmora::CiphertextLength(textLength);
  *length = characters + 1;
  if (buffer == nullptr || bufferSize < characters + 1) return VELMORA_RESULT_TOO_SMALL;
  key->Encode({textLength != 0 ? text : "", textLength}, buffer);
  buffer[characters] = '\0';
  return VELMORA_RESULT_OK;
}

// The text of a ciphertext into buffer with its zero byte, as KVX_DecodeWithKey decodes. A strict
// decode that refuses the form writes where it fails and why to *offset and *reason (1: not a
// hexadecimal digit, 2: empty, 3: not whole blocks); one whose content is not this key's gives
// reason 4 and offset 0 (every block decrypts to something else under another key).
EMSCRIPTEN_KEEPALIVE int velmora_web_decode(const velmora::CipherKey* key, const char* hexText, std::size_t hexLength,
                                            unsigned flags, char* buffer, std::size_t bufferSize, std::size_t* length,
                                            std::size_t* offset, int* reason) {
  if (key == nullptr) return VELMORA_RESULT_NOT_A_KEY;
  if (length == nullptr || offset == nullptr || reason == nullptr || hexLength > velmora::MaxDecodeInput ||
      (flags & ~VELMORA_DECODE_STRICT) != 0) {
    return VELMORA_RESULT_REFUSED;
  }
  if (hexLength != 0 && std::memchr(hexText, 0, hexLength) != nullptr) return VELMORA_RESULT_ZERO_BYTE;
  const bool strict = (flags & VELMORA_DECODE_STRICT) != 0;
  const std::string_view hex(hexLength != 0 ? hexText : "", hexLength);
  if (strict && !velmora::IsCiphertextForm(hex)) {
    *offset = FormFault(hex, reason);
    return VELMORA_RESULT_NOT_CIPHERTEXT;
  }
  velmora::WipedBuffer<std::uint8_t> stream(velmora::DecodeBufferLength(hexLength));
  if (!stream.ok()) return VELMORA_RESULT_NO_MEMORY;
  const velmora::CipherKey::Decoded decoded = key->Decode(hex, stream.data(), strict);
  if (strict && !decoded.madeByThisKey) {
    *offset = 0;
    *reason = 4;
    return VELMORA_RESULT_NOT_CIPHERTEXT;
  }
  *length = decoded.length + 1;
  if (buffer == nullptr || bufferSize < decoded.length + 1) return VELMORA_RESULT_TOO_SMALL;
  if (decoded.length != 0) std::memcpy(buffer, stream.data(), decoded.length);
  buffer[decoded.length] = '\0';
  return VELMORA_RESULT_OK;
}

// Wipes and frees a key.
EMSCRIPTEN_KEEPALIVE void velmora_web_destroy(velmora::CipherKey* key) { velmora::CipherKey::Destroy(key); }

}  // extern "C"

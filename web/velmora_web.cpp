// The WebAssembly module's entry points: a key made from a device identifier and a user text
// that the caller passes (a browser has no device library), and its encode, decode and
// destruction, with the key functions' result codes. They sit over the key core
// (context/key_calls.h) as the shared library's key functions do, and hand out the key's address:
// the JavaScript wrapper (web/npm/index.js) keeps it private and never passes a dead one.
//
// Wiping: every heap block the core uses is wiped when it is freed (secure_bytes.h), the key
// when it is destroyed, and the wrapper wipes the buffers it copies inputs and results through.
// What a call leaves on the module's shadow stack (the part of linear memory below the stack
// pointer, where the compiler keeps what it must address: round keys, blocks, the digest's
// schedule) the wrapper wipes whole after each call, from JavaScript once the call has returned:
// from the stack's lower end up to the stack pointer, which is then back at its base. The wasm
// engine's own value stack and locals are out of reach of any code, the module's included.
#include <emscripten/emscripten.h>

#include "Velmora.h"
#include "context/key_calls.h"

namespace key_calls = velmora::key_calls;

extern "C" {

// Makes a key; *key is written only on VELMORA_RESULT_OK.
EMSCRIPTEN_KEEPALIVE int velmora_web_create(const char* deviceId, std::size_t deviceIdLength, const char* userText,
                                            std::size_t userTextLength, velmora::CipherKey** key) {
  return key_calls::Create({deviceIdLength != 0 ? deviceId : "", deviceIdLength}, userText, userTextLength, key);
}

// The ciphertext of text into buffer with its zero byte; *length gets the bytes it needs.
EMSCRIPTEN_KEEPALIVE int velmora_web_encode(const velmora::CipherKey* key, const char* text, std::size_t textLength,
                                            char* buffer, std::size_t bufferSize, std::size_t* length) {
  if (key == nullptr) return VELMORA_RESULT_NOT_A_KEY;
  return key_calls::Encode(*key, text, textLength, buffer, bufferSize, length);
}

// The text of a ciphertext into buffer with its zero byte, as KVX_DecodeWithKey decodes. A strict
// decode that refuses the ciphertext writes where it fails and why to *offset and *reason (1: not
// a hexadecimal digit, 2: empty, 3: not whole blocks, 4: not this key's, at offset 0: every block
// decrypts to something else under another key).
EMSCRIPTEN_KEEPALIVE int velmora_web_decode(const velmora::CipherKey* key, const char* hexText, std::size_t hexLength,
                                            unsigned flags, char* buffer, std::size_t bufferSize, std::size_t* length,
                                            std::size_t* offset, int* reason) {
  if (key == nullptr) return VELMORA_RESULT_NOT_A_KEY;
  if (offset == nullptr || reason == nullptr) return VELMORA_RESULT_REFUSED;
  key_calls::Refusal refusal;
  const int result = key_calls::Decode(*key, hexText, hexLength, flags, buffer, bufferSize, length, &refusal);
  *offset = refusal.offset;
  *reason = static_cast<int>(refusal.reason);
  return result;
}

// Wipes and frees a key.
EMSCRIPTEN_KEEPALIVE void velmora_web_destroy(velmora::CipherKey* key) { velmora::CipherKey::Destroy(key); }

}  // extern "C"

// The rules of a key's calls, written once: which arguments are refused, the limits, zero bytes,
// the strict and the lenient decode, and where a result goes; every face of the library (the
// exported key functions, the WebAssembly module, the command line) is a thin layer over these
// and keeps no rule of its own. Results are the codes of Velmora.h.
#pragma once

#include <cstddef>
#include <string_view>

#include "context/cipher_key.h"

namespace velmora::key_calls {

// The arguments of a key's creation that need no device identifier: a user text (non-empty, no
// zero byte within its length). VELMORA_RESULT_OK, _REFUSED or _ZERO_BYTE. The exported call
// answers these before it asks the device library anything.
int CheckUserText(const char* userText, std::size_t userTextLength) noexcept;

// Makes a key of a device identifier and a user text into *made: the user text's checks above,
// then VELMORA_RESULT_NOT_READY for an empty identifier, _ZERO_BYTE for one that holds a zero
// byte, _NO_MEMORY when memory runs out. *made is written only with VELMORA_RESULT_OK.
int Create(std::string_view deviceId, const char* userText, std::size_t userTextLength, CipherKey** made) noexcept;

// The ciphertext of text (textLength bytes; text may be NULL only when empty) into buffer with
// its zero byte; *length gets the bytes needed, and a buffer too small (or NULL) gets nothing.
// VELMORA_RESULT_OK, _REFUSED (no length, a missing text, over MaxEncodeInput), _ZERO_BYTE or
// _TOO_SMALL.
int Encode(const CipherKey& key, const char* text, std::size_t textLength, char* buffer, std::size_t bufferSize,
           std::size_t* length) noexcept;

// Why a strict decode refused a ciphertext, and where, for the faces that explain it.
struct Refusal {
  enum class Reason { None = 0, NotHexDigit = 1, Empty = 2, PartialBlock = 3, NotThisKey = 4 };
  Reason reason = Reason::None;
  std::size_t offset = 0;  // of the character that is no digit, or of the incomplete last block
};
// What is wrong with hex's form as a ciphertext (IsCiphertextForm), Reason::None when nothing.
// The ciphertext is public, so this may branch on it.
Refusal FormRefusal(std::string_view hex) noexcept;

// The text of a ciphertext (hexLength characters) into buffer with its zero byte, as
// KVX_DecodeWithKey decodes (flags VELMORA_DECODE_STRICT or 0): VELMORA_RESULT_OK, _REFUSED (no
// length, a missing input, over MaxDecodeInput, unknown flags), _ZERO_BYTE, _NOT_CIPHERTEXT
// (strict: why in *refusal, if given), _TOO_SMALL (*length gets the bytes needed) or _NO_MEMORY.
// A buffer that holds the whole stream and does not overlap the ciphertext is decoded in place,
// taking no block of the library's; otherwise through a wiped block, copied out only when the
// text fits. Nothing of a refused ciphertext and nothing past the text stays in the buffer.
int Decode(const CipherKey& key, const char* hexText, std::size_t hexLength, unsigned flags, char* buffer,
           std::size_t bufferSize, std::size_t* length, Refusal* refusal = nullptr) noexcept;

}  // namespace velmora::key_calls

// The rules of a key's calls; see key_calls.h.
#include "context/key_calls.h"

#include <cstdint>
#include <cstring>

#include "Velmora.h"
#include "crypto/codec/text_codec.h"
#include "crypto/codec/zero_search.h"
#include "crypto/runtime/secure_bytes.h"

namespace velmora::key_calls {
namespace {

static_assert(MaxEncodeInput == VELMORA_MAX_ENCODE_INPUT);
static_assert(MaxDecodeInput == VELMORA_MAX_DECODE_INPUT);

constexpr unsigned KnownDecodeFlags = VELMORA_DECODE_STRICT;

// Whether bytes hold a zero byte: a text to encrypt, a user text or an identifier is secret, and
// only the answer is public (HoldsZero visits every byte alike).
bool HoldsZeroByte(const char* bytes, std::size_t size) noexcept {
  return size != 0 && HoldsZero(reinterpret_cast<const std::uint8_t*>(bytes), size);
}

// An input's pointer may be NULL only when it is empty.
bool Missing(const char* bytes, std::size_t size) noexcept { return bytes == nullptr && size != 0; }

// The result's size with its terminator reported, and whether the buffer holds it: a buffer too
// small gets nothing written into it.
bool Fits(std::size_t needed, const char* buffer, std::size_t bufferSize, std::size_t* length) noexcept {
  *length = needed;
  return buffer != nullptr && bufferSize >= needed;
}

bool IsHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether a decode can work in the caller's buffer: it holds the whole stream the ciphertext
// decrypts into and, after any text that can come out, its terminator (a strict text ends before
// the stream's last byte, a lenient one may fill it), and it does not overlap the ciphertext (a
// host may decode where the ciphertext was). Then the result always fits, so nothing is decrypted
// into a buffer that turns out too small. Lengths and addresses are public.
bool HoldsStream(std::string_view hex, bool strict, const char* buffer, std::size_t bufferSize) noexcept {
  const std::size_t stream = DecodeBufferLength(hex.size());
  if (buffer == nullptr || bufferSize < stream + (strict ? 0 : 1)) return false;
  const auto out = reinterpret_cast<std::uintptr_t>(buffer);
  const auto in = reinterpret_cast<std::uintptr_t>(hex.data());
  return hex.empty() || out >= in + hex.size() || in >= out + stream + 1;  // what it writes at most
}

// The decode in the caller's buffer (HoldsStream): no block of the library's, so a call
// allocates nothing and leaves nothing behind in memory the library owns. A ciphertext strict
// refuses is cleared from the buffer again; after a lenient text, the rest of the stream is.
int DecodeInPlace(const CipherKey& key, std::string_view hex, bool strict, char* buffer, std::size_t* length) noexcept {
  const std::size_t stream = DecodeBufferLength(hex.size());
  const CipherKey::Decoded decoded = key.Decode(hex, reinterpret_cast<std::uint8_t*>(buffer), strict);
  if (strict && !decoded.madeByThisKey) {
    Wipe(buffer, stream);
    return VELMORA_RESULT_NOT_CIPHERTEXT;
  }
  // Strict, the bytes after the text are zero already (its padding).
  if (!strict) std::memset(buffer + decoded.length, 0, stream - decoded.length);
  buffer[decoded.length] = '\0';
  *length = decoded.length + 1;
  return VELMORA_RESULT_OK;
}

// The decode of a buffer too small for the stream, or one that overlaps the ciphertext: through
// a wiped block of the library's, copied out only when the text fits.
int DecodeThroughScratch(const CipherKey& key, std::string_view hex, bool strict, char* buffer, std::size_t bufferSize,
                         std::size_t* length) noexcept {
  const std::size_t stream = DecodeBufferLength(hex.size());
  // An empty ciphertext (lenient) decrypts into nothing and needs no block.
  auto* scratch = static_cast<std::uint8_t*>(stream != 0 ? AllocateBlock(stream) : nullptr);
  if (stream != 0 && scratch == nullptr) return VELMORA_RESULT_NO_MEMORY;
  const CipherKey::Decoded decoded = key.Decode(hex, scratch, strict);
  int result = VELMORA_RESULT_OK;
  if (strict && !decoded.madeByThisKey) {
    result = VELMORA_RESULT_NOT_CIPHERTEXT;
  } else if (!Fits(decoded.length + 1, buffer, bufferSize, length)) {
    result = VELMORA_RESULT_TOO_SMALL;
  } else {
    if (decoded.length != 0) std::memcpy(buffer, scratch, decoded.length);
    buffer[decoded.length] = '\0';
  }
  WipeAndFreeBlock(scratch, stream);
  return result;
}

}  // namespace

int CheckUserText(const char* userText, std::size_t userTextLength) noexcept {
  if (userText == nullptr || userTextLength == 0) return VELMORA_RESULT_REFUSED;
  if (HoldsZeroByte(userText, userTextLength)) return VELMORA_RESULT_ZERO_BYTE;
  return VELMORA_RESULT_OK;
}

int Create(std::string_view deviceId, const char* userText, std::size_t userTextLength, CipherKey** made) noexcept {
  if (made == nullptr) return VELMORA_RESULT_REFUSED;
  if (const int checked = CheckUserText(userText, userTextLength); checked != VELMORA_RESULT_OK) return checked;
  if (deviceId.empty()) return VELMORA_RESULT_NOT_READY;
  if (HoldsZeroByte(deviceId.data(), deviceId.size())) return VELMORA_RESULT_ZERO_BYTE;
  CipherKey* key = CipherKey::Create(deviceId, {userText, userTextLength});
  if (key == nullptr) return VELMORA_RESULT_NO_MEMORY;
  *made = key;
  return VELMORA_RESULT_OK;
}

int Encode(const CipherKey& key, const char* text, std::size_t textLength, char* buffer, std::size_t bufferSize,
           std::size_t* length) noexcept {
  if (length == nullptr || Missing(text, textLength) || textLength > MaxEncodeInput) return VELMORA_RESULT_REFUSED;
  if (HoldsZeroByte(text, textLength)) return VELMORA_RESULT_ZERO_BYTE;
  const std::size_t characters = CiphertextLength(textLength);
  if (!Fits(characters + 1, buffer, bufferSize, length)) return VELMORA_RESULT_TOO_SMALL;
  key.Encode({text != nullptr ? text : "", textLength}, buffer);
  buffer[characters] = '\0';
  return VELMORA_RESULT_OK;
}

Refusal FormRefusal(std::string_view hex) noexcept {
  if (IsCiphertextForm(hex)) return {};
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (!IsHexDigit(hex[i])) return {Refusal::Reason::NotHexDigit, i};
  }
  if (hex.empty()) return {Refusal::Reason::Empty, 0};
  return {Refusal::Reason::PartialBlock, hex.size() - hex.size() % 32};
}

int Decode(const CipherKey& key, const char* hexText, std::size_t hexLength, unsigned flags, char* buffer,
           std::size_t bufferSize, std::size_t* length, Refusal* refusal) noexcept {
  if (length == nullptr || Missing(hexText, hexLength) || hexLength > MaxDecodeInput ||
      (flags & ~KnownDecodeFlags) != 0) {
    return VELMORA_RESULT_REFUSED;
  }
  const bool strict = (flags & VELMORA_DECODE_STRICT) != 0;
  const std::string_view hex(hexText == nullptr ? "" : hexText, hexLength);
  // A text of the ciphertext form is digits alone, so it holds no zero byte: strict, the form is
  // checked first, and only a text that fails it is searched, for which of the two it gets.
  // Ciphertext is public: the zero search may stop at the first.
  const bool form = strict && IsCiphertextForm(hex);
  if (!form && hexLength != 0 && FirstZero(reinterpret_cast<const std::uint8_t*>(hexText), hexLength) != hexLength) {
    return VELMORA_RESULT_ZERO_BYTE;
  }
  if (strict && !form) {
    if (refusal != nullptr) *refusal = FormRefusal(hex);
    return VELMORA_RESULT_NOT_CIPHERTEXT;
  }
  const int result = HoldsStream(hex, strict, buffer, bufferSize)
                         ? DecodeInPlace(key, hex, strict, buffer, length)
                         : DecodeThroughScratch(key, hex, strict, buffer, bufferSize, length);
  if (result == VELMORA_RESULT_NOT_CIPHERTEXT && refusal != nullptr) *refusal = {Refusal::Reason::NotThisKey, 0};
  return result;
}

}  // namespace velmora::key_calls

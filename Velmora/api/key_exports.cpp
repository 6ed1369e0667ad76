// The exported functions of keys a host holds: create, encode, decode, destroy, and the version
// query. They check the arguments, find the key through the registry (no lock), call the core and
// map the outcome to a result code. Only creating a key takes the process-wide lock, for the
// device identifier the library fetched for the process; nothing here reads or writes the five
// functions' user text or results.
#include <cstdint>
#include <cstring>

#include "Velmora.h"
#include "api/register_clearing.h"
#include "context/cipher_key.h"
#include "crypto/secure_bytes.h"
#include "crypto/text_codec.h"
#include "crypto/zero_search.h"
#include "library/key_registry.h"
#include "library/library_context.h"

namespace {

namespace registry = velmora::key_registry;

static_assert(sizeof(registry::Handle) == sizeof(VelmoraKey*));

constexpr unsigned KnownDecodeFlags = VELMORA_DECODE_STRICT;

registry::Handle HandleOf(const VelmoraKey* key) noexcept { return reinterpret_cast<registry::Handle>(key); }

// Whether bytes hold a zero byte: a text to encrypt, or a user text, is secret, and only the
// answer is public (HoldsZero visits every byte alike).
bool HoldsZeroByte(const char* bytes, std::size_t size) noexcept {
  return velmora::HoldsZero(reinterpret_cast<const std::uint8_t*>(bytes), size);
}

// An input's pointer may be NULL only when it is empty.
bool Missing(const char* bytes, std::size_t size) noexcept { return bytes == nullptr && size != 0; }

// The result's size with its terminator reported, and whether the buffer holds it: a buffer too
// small gets nothing written into it.
bool Fits(std::size_t needed, const char* buffer, std::size_t bufferSize, std::size_t* length) noexcept {
  *length = needed;
  return buffer != nullptr && bufferSize >= needed;
}

// Whether a decode can work in the caller's buffer: it holds the whole stream the ciphertext
// decrypts into and, after any text that can come out, its terminator (a strict text ends before
// the stream's last byte, a lenient one may fill it), and it does not overlap the ciphertext (a
// host may decode where the ciphertext was). Then the result always fits, so nothing is decrypted
// into a buffer that turns out too small. Lengths and addresses are public.
bool HoldsStream(std::string_view hex, bool strict, const char* buffer, std::size_t bufferSize) noexcept {
  const std::size_t stream = velmora::DecodeBufferLength(hex.size());
  if (buffer == nullptr || bufferSize < stream + (strict ? 0 : 1)) return false;
  const auto out = reinterpret_cast<std::uintptr_t>(buffer);
  const auto in = reinterpret_cast<std::uintptr_t>(hex.data());
  return hex.empty() || out >= in + hex.size() || in >= out + stream + 1;  // what it writes at most
}

// The decode in the caller's buffer (HoldsStream): no block of the library's, so a call
// allocates nothing and leaves nothing behind in memory the library owns. A ciphertext strict
// refuses is cleared from the buffer again; after a lenient text, the rest of the stream is.
int DecodeInPlace(const velmora::CipherKey& key, std::string_view hex, bool strict, char* buffer,
                  std::size_t* length) noexcept {
  const std::size_t stream = velmora::DecodeBufferLength(hex.size());
  const velmora::CipherKey::Decoded decoded = key.Decode(hex, reinterpret_cast<std::uint8_t*>(buffer), strict);
  if (strict && !decoded.madeByThisKey) {
    velmora::Wipe(buffer, stream);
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
int DecodeThroughScratch(const velmora::CipherKey& key, std::string_view hex, bool strict, char* buffer,
                         std::size_t bufferSize, std::size_t* length) noexcept {
  const std::size_t stream = velmora::DecodeBufferLength(hex.size());
  // An empty ciphertext (lenient) decrypts into nothing and needs no block.
  auto* scratch = static_cast<std::uint8_t*>(stream != 0 ? velmora::AllocateBlock(stream) : nullptr);
  if (stream != 0 && scratch == nullptr) return VELMORA_RESULT_NO_MEMORY;
  const velmora::CipherKey::Decoded decoded = key.Decode(hex, scratch, strict);
  int result = VELMORA_RESULT_OK;
  if (strict && !decoded.madeByThisKey) {
    result = VELMORA_RESULT_NOT_CIPHERTEXT;
  } else if (!Fits(decoded.length + 1, buffer, bufferSize, length)) {
    result = VELMORA_RESULT_TOO_SMALL;
  } else {
    if (decoded.length != 0) std::memcpy(buffer, scratch, decoded.length);
    buffer[decoded.length] = '\0';
  }
  velmora::WipeAndFreeBlock(scratch, stream);
  return result;
}

}  // namespace

// As the five functions do, every key call returns with the call-used registers cleared
// (register_clearing.h): its body runs in a lambda, so that its locals (a key in use, a work
// buffer) are gone before the wide registers are cleared.
using velmora::api::Cleared;

/* see Velmora.h */
extern "C" int KVX_GetVersion(void) { return VELMORA_VERSION_NUMBER; }

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_CreateKey(VelmoraKey** key, const char* userText, size_t userTextLength) {
  // Not noexcept, as the five functions' bodies are not: a host thread's forced unwind inside the
  // device library passes through, and the lock is released on the way.
  return Cleared([&]() {
    if (key == nullptr || userText == nullptr || userTextLength == 0) return VELMORA_RESULT_REFUSED;
    if (HoldsZeroByte(userText, userTextLength)) return VELMORA_RESULT_ZERO_BYTE;
    velmora::CipherKey* made = nullptr;
    {
      // The device identifier is the process's, fetched once with the library's context; the
      // context's user text and results are not touched.
      const velmora::CallLock lock;
      if (!lock.Held() || velmora::TornDown()) return VELMORA_RESULT_NOT_READY;
      const velmora::CipherContext* context = velmora::GetContext();
      if (context == nullptr) return VELMORA_RESULT_NO_MEMORY;
      if (context->deviceId.empty()) return VELMORA_RESULT_NOT_READY;
      made = velmora::CipherKey::Create(velmora::View(context->deviceId), {userText, userTextLength});
    }
    if (made == nullptr) return VELMORA_RESULT_NO_MEMORY;
    registry::Handle handle = 0;
    switch (registry::Add(made, handle)) {
      case registry::Added::Ok: break;
      case registry::Added::NoMemory: return VELMORA_RESULT_NO_MEMORY;
      case registry::Added::TornDown: return VELMORA_RESULT_NOT_READY;
    }
    *key = reinterpret_cast<VelmoraKey*>(handle);
    return VELMORA_RESULT_OK;
  }());
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_EncodeWithKey(const VelmoraKey* key, const char* text, size_t textLength,
                                                          char* buffer, size_t bufferSize, size_t* length) {
  return Cleared([&]() noexcept {
    const registry::Use use(HandleOf(key));
    if (use.Get() == nullptr) return VELMORA_RESULT_NOT_A_KEY;
    if (length == nullptr || Missing(text, textLength) || textLength > velmora::MaxEncodeInput) {
      return VELMORA_RESULT_REFUSED;
    }
    if (HoldsZeroByte(text, textLength)) return VELMORA_RESULT_ZERO_BYTE;
    const std::size_t characters = velmora::CiphertextLength(textLength);
    if (!Fits(characters + 1, buffer, bufferSize, length)) return VELMORA_RESULT_TOO_SMALL;
    use.Get()->Encode({text != nullptr ? text : "", textLength}, buffer);
    buffer[characters] = '\0';
    return VELMORA_RESULT_OK;
  }());
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_DecodeWithKey(const VelmoraKey* key, const char* hexText, size_t hexLength,
                                                          unsigned int flags, char* buffer, size_t bufferSize,
                                                          size_t* length) {
  return Cleared([&]() noexcept {
    const registry::Use use(HandleOf(key));
    if (use.Get() == nullptr) return VELMORA_RESULT_NOT_A_KEY;
    if (length == nullptr || Missing(hexText, hexLength) || hexLength > velmora::MaxDecodeInput ||
        (flags & ~KnownDecodeFlags) != 0) {
      return VELMORA_RESULT_REFUSED;
    }
    const bool strict = (flags & VELMORA_DECODE_STRICT) != 0;
    const std::string_view hex(hexText == nullptr ? "" : hexText, hexLength);
    // A text of the ciphertext form is digits alone, so it holds no zero byte: strict, the form is
    // checked first, and only a text that fails it is searched, for which of the two it gets.
    // Ciphertext is public: the zero search may stop at the first (msvcrt's memchr, a byte at a
    // time, cost a Windows decode more than its cipher).
    const bool form = strict && velmora::IsCiphertextForm(hex);
    if (!form && hexLength != 0 &&
        velmora::FirstZero(reinterpret_cast<const std::uint8_t*>(hexText), hexLength) != hexLength) {
      return VELMORA_RESULT_ZERO_BYTE;
    }
    if (strict && !form) return VELMORA_RESULT_NOT_CIPHERTEXT;
    if (HoldsStream(hex, strict, buffer, bufferSize)) return DecodeInPlace(*use.Get(), hex, strict, buffer, length);
    return DecodeThroughScratch(*use.Get(), hex, strict, buffer, bufferSize, length);
  }());
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_DestroyKey(VelmoraKey* key) {
  return Cleared([&]() noexcept {
    if (key == nullptr) return VELMORA_RESULT_OK;
    return registry::Remove(HandleOf(key)) ? VELMORA_RESULT_OK : VELMORA_RESULT_NOT_A_KEY;
  }());
}

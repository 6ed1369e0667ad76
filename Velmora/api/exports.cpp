// The five exported functions: take the process-wide lock, check the arguments, call the core
// and map the outcome to a result code. Nothing of C++ leaves them: every exception the core
// can throw is exhausted memory, answered with VELMORA_RESULT_NO_MEMORY. Once the context is
// torn down (at exit or unload), and on Windows during process termination, every call answers
// VELMORA_RESULT_NOT_READY and touches nothing.
#include "Velmora.h"

#include <cstring>
#include <new>

#include "context/library_context.h"
#include "context/cipher_context.h"
#include "crypto/text_codec.h"
#include "crypto/zero_search.h"

namespace {

static_assert(sizeof(int) == 4, "the exported interface uses 32-bit int");
static_assert(velmora::MaxEncodeInput == VELMORA_MAX_ENCODE_INPUT);
static_assert(velmora::MaxDecodeInput == VELMORA_MAX_DECODE_INPUT);

template <typename Body>
int Guarded(Body&& body) noexcept {
  const velmora::CallLock lock;
  if (!lock.Held() || velmora::TornDown()) return VELMORA_RESULT_NOT_READY;
  try {
    return body();
  } catch (...) {
    return VELMORA_RESULT_NO_MEMORY;
  }
}

// The length of a host's string, looking no further than limit + 1 bytes (and never past the
// aligned block of its terminator).
std::size_t BoundedLength(const char* text, std::size_t limit) noexcept { return velmora::BoundedLength(text, limit + 1); }

int CopyOut(const velmora::Text& text, char* buffer) noexcept {
  if (buffer == nullptr) return VELMORA_RESULT_REFUSED;
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return VELMORA_RESULT_OK;
}

}  // namespace

/* see Velmora.h */
extern "C" int KVX_SetUserInfo(const char* userText) {
  return Guarded([&] {
    // Refused before the context is built, so a refusal never asks the device library.
    if (userText == nullptr || userText[0] == '\0') return VELMORA_RESULT_REFUSED;
    velmora::GetContext().SetUserInfo(userText);
    return VELMORA_RESULT_OK;
  });
}

/* see Velmora.h */
extern "C" int KVX_EncodeAESCBC(int* length, const char* text) {
  return Guarded([&] {
    velmora::CipherContext& context = velmora::GetContext();
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    if (length == nullptr || text == nullptr) return VELMORA_RESULT_REFUSED;
    const std::size_t size = BoundedLength(text, velmora::MaxEncodeInput);
    if (size > velmora::MaxEncodeInput) return VELMORA_RESULT_REFUSED;
    *length = static_cast<int>(context.EncodeText({text, size}).size() + 1);
    return VELMORA_RESULT_OK;
  });
}

/* see Velmora.h */
extern "C" int KVX_GetEncodedData(char* buffer) {
  return Guarded([&] {
    const velmora::CipherContext& context = velmora::GetContext();
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    return CopyOut(context.encodedText, buffer);
  });
}

/* see Velmora.h */
extern "C" int KVX_DecodeAESCBC(int* length, const char* hexText) {
  return Guarded([&] {
    velmora::CipherContext& context = velmora::GetContext();
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    if (length == nullptr || hexText == nullptr) return VELMORA_RESULT_REFUSED;
    const std::size_t size = BoundedLength(hexText, velmora::MaxDecodeInput);
    if (size > velmora::MaxDecodeInput) return VELMORA_RESULT_REFUSED;
    *length = static_cast<int>(context.DecodeText({hexText, size}).size() + 1);
    return VELMORA_RESULT_OK;
  });
}

/* see Velmora.h */
extern "C" int KVX_GetDecodedData(char* buffer) {
  return Guarded([&] {
    const velmora::CipherContext& context = velmora::GetContext();
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    return CopyOut(context.decodedText, buffer);
  });
}

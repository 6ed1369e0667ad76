// The five exported functions: take the process-wide lock, check the arguments, call the core
// and map the outcome to a result code. Nothing of C++ leaves them: the core throws nothing, and
// exhausted memory comes back as a missing result, answered with VELMORA_RESULT_NO_MEMORY. Once the context is
// torn down (at exit or unload), and on Windows during process termination, every call answers
// VELMORA_RESULT_NOT_READY and touches nothing.
#include "Velmora.h"

#include <cstring>

#include "api/register_clearing.h"
#include "context/cipher_context.h"
#include "crypto/codec/text_codec.h"
#include "crypto/codec/zero_search.h"
#include "library/library_context.h"

namespace {

static_assert(sizeof(int) == 4, "the exported interface uses 32-bit int");
static_assert(velmora::MaxEncodeInput == VELMORA_MAX_ENCODE_INPUT);
static_assert(velmora::MaxDecodeInput == VELMORA_MAX_DECODE_INPUT);

// Runs body on the context under the lock. A call refused by its arguments alone is answered
// before the context is built, so a refusal never asks the device library; a context that could
// not be built for want of memory answers VELMORA_RESULT_NO_MEMORY. Not noexcept: a host
// thread's forced unwind (its exit or cancellation inside the device library) passes through;
// built without exceptions, the frames run no destructors on the way, and the lock is released
// by the C library's cleanup handler that GetContext sets around the device library's calls.
template <typename Body>
int Guarded(bool refused, Body&& body) {
  const velmora::CallLock lock;
  if (!lock.Held() || velmora::TornDown()) return VELMORA_RESULT_NOT_READY;
  if (refused) return VELMORA_RESULT_REFUSED;
  velmora::CipherContext* context = velmora::GetContext();
  if (context == nullptr) return VELMORA_RESULT_NO_MEMORY;
  return body(*context);
}

// The length of a host's string if it is at most limit, else a value above limit: it looks no
// further than limit + 1 bytes (and never past the aligned block of its terminator).
std::size_t LengthOrPastLimit(const char* text, std::size_t limit) noexcept {
  return velmora::BoundedLength(text, limit + 1);
}

int CopyOut(const velmora::Text& text, char* buffer) noexcept {
  if (buffer == nullptr) return VELMORA_RESULT_REFUSED;
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return VELMORA_RESULT_OK;
}

}  // namespace

using velmora::api::Cleared;

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_SetUserInfo(const char* userText) {
  return Cleared(Guarded(userText == nullptr || userText[0] == '\0', [&](velmora::CipherContext& context) {
    return context.SetUserInfo(userText) ? VELMORA_RESULT_OK : VELMORA_RESULT_NO_MEMORY;
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_EncodeAESCBC(int* length, const char* text) {
  return Cleared(Guarded(false, [&](velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    if (length == nullptr || text == nullptr) return VELMORA_RESULT_REFUSED;
    const std::size_t size = LengthOrPastLimit(text, velmora::MaxEncodeInput);
    if (size > velmora::MaxEncodeInput) return VELMORA_RESULT_REFUSED;
    const velmora::Text* result = context.EncodeText({text, size});
    if (result == nullptr) return VELMORA_RESULT_NO_MEMORY;
    *length = static_cast<int>(result->size() + 1);
    return VELMORA_RESULT_OK;
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_GetEncodedData(char* buffer) {
  return Cleared(Guarded(false, [&](const velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    return CopyOut(context.EncodedText(), buffer);
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_DecodeAESCBC(int* length, const char* hexText) {
  return Cleared(Guarded(false, [&](velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    if (length == nullptr || hexText == nullptr) return VELMORA_RESULT_REFUSED;
    const std::size_t size = LengthOrPastLimit(hexText, velmora::MaxDecodeInput);
    if (size > velmora::MaxDecodeInput) return VELMORA_RESULT_REFUSED;
    const velmora::Text* result = context.DecodeText({hexText, size});
    if (result == nullptr) return VELMORA_RESULT_NO_MEMORY;
    *length = static_cast<int>(result->size() + 1);
    return VELMORA_RESULT_OK;
  }));
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_GetDecodedData(char* buffer) {
  return Cleared(Guarded(false, [&](const velmora::CipherContext& context) {
    if (!context.IsReady()) return VELMORA_RESULT_NOT_READY;
    return CopyOut(context.DecodedText(), buffer);
  }));
}

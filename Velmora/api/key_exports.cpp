// The exported functions of keys a host holds: create, encode, decode, destroy, and the version
// query. They find the key through the registry (no lock) and hand the call to the key core
// (context/key_calls.h), which checks the arguments and answers the result code. Only creating a
// key takes the process-wide lock, for the device identifier the library fetched for the process;
// nothing here reads or writes the five functions' user text or results.
#include "Velmora.h"
#include "api/register_clearing.h"
#include "context/key_calls.h"
#include "library/key_registry.h"
#include "library/library_context.h"

namespace {

namespace registry = velmora::key_registry;
namespace key_calls = velmora::key_calls;

static_assert(sizeof(registry::Handle) == sizeof(VelmoraKey*));

registry::Handle HandleOf(const VelmoraKey* key) noexcept { return reinterpret_cast<registry::Handle>(key); }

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
    // Refused arguments are answered before the device library is asked anything.
    if (key == nullptr) return VELMORA_RESULT_REFUSED;
    if (const int checked = key_calls::CheckUserText(userText, userTextLength); checked != VELMORA_RESULT_OK) {
      return checked;
    }
    velmora::CipherKey* made = nullptr;
    {
      // The device identifier is the process's, fetched once with the library's context; the
      // context's user text and results are not touched.
      const velmora::CallLock lock;
      if (!lock.Held() || velmora::TornDown()) return VELMORA_RESULT_NOT_READY;
      const velmora::CipherContext* context = velmora::GetContext();
      if (context == nullptr) return VELMORA_RESULT_NO_MEMORY;
      const int created = key_calls::Create(context->DeviceId(), userText, userTextLength, &made);
      if (created != VELMORA_RESULT_OK) return created;
    }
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
    return key_calls::Encode(*use.Get(), text, textLength, buffer, bufferSize, length);
  }());
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_DecodeWithKey(const VelmoraKey* key, const char* hexText, size_t hexLength,
                                                          unsigned int flags, char* buffer, size_t bufferSize,
                                                          size_t* length) {
  return Cleared([&]() noexcept {
    const registry::Use use(HandleOf(key));
    if (use.Get() == nullptr) return VELMORA_RESULT_NOT_A_KEY;
    return key_calls::Decode(*use.Get(), hexText, hexLength, flags, buffer, bufferSize, length);
  }());
}

/* see Velmora.h */
extern "C" VELMORA_CLEARS_REGISTERS int KVX_DestroyKey(VelmoraKey* key) {
  return Cleared([&]() noexcept {
    if (key == nullptr) return VELMORA_RESULT_OK;
    return registry::Remove(HandleOf(key)) ? VELMORA_RESULT_OK : VELMORA_RESULT_NOT_A_KEY;
  }());
}

// The process-wide context and its life: built on the first call under the call lock
// (call_lock.h), torn down explicitly under it at exit or unload. It is no C++ static object: it
// lives in plain static storage, so no run-time destructor can free it while another thread is
// still inside a call.
#include "library/library_context.h"

#include <new>
#include <optional>

#include "library/call_lock.h"
#include "library/imported_identity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <stdlib.h>
#endif

namespace velmora {
namespace {

enum class State : unsigned char { Empty, Built, TornDown };

// Only ever read or written under the lock.
alignas(CipherContext) unsigned char storage[sizeof(CipherContext)];
State state = State::Empty;

CipherContext& Stored() noexcept { return *std::launder(reinterpret_cast<CipherContext*>(storage)); }

#if defined(_WIN32)

bool RegisterTearDown() noexcept { return true; }  // DllMain tears down on unload

#else

bool tearDownRegistered = false;

extern "C" void TearDownAtExit() { TearDownContext(); }

// A thread that ends inside the device library (pthread_exit, or cancellation at one of its
// cancellation points) unwinds through the call's frames, which, built without exceptions, run
// no destructors on the way: the lock is released by a cleanup handler of the C library's own,
// which needs no C++ run time. It costs the first call alone, the only one that asks the device
// library anything.
extern "C" void UnlockAtThreadEnd(void*) { call_lock::Unlock(); }

// Through the library's own exit list (atexit in a shared object registers with its handle), so
// the tear-down runs at exit, or when the library is unloaded, in the place a static object's
// destructor would: after the exit handlers a host registered after the first call, before
// those it registered earlier.
bool RegisterTearDown() noexcept {
  if (!tearDownRegistered) tearDownRegistered = atexit(TearDownAtExit) == 0;
  return tearDownRegistered;
}

#endif

}  // namespace

CallLock::CallLock() noexcept : held_(call_lock::TakeUnlessHeld()) {}

CallLock::~CallLock() {
  if (held_) call_lock::Unlock();
}

bool TornDown() noexcept { return state == State::TornDown; }

CipherContext* GetContext() {
  if (state == State::Built) return &Stored();
  if (!RegisterTearDown()) return nullptr;
  ImportedDeviceIdentity identity;
  std::optional<Text> deviceId;
#if defined(_WIN32)
  deviceId = LoadDeviceId(identity);  // a thread that ends here releases the lock in DetachThread
#else
  pthread_cleanup_push(UnlockAtThreadEnd, nullptr);
  deviceId = LoadDeviceId(identity);
  pthread_cleanup_pop(0);
#endif
  if (!deviceId) return nullptr;
  ::new (static_cast<void*>(storage)) CipherContext(static_cast<Text&&>(*deviceId));
  state = State::Built;
  return &Stored();
}

void TearDownContext() noexcept {
  // An exit from inside a call: the lock is this thread's already, and the call never returns.
  const bool fromInsideACall = call_lock::HeldByThisThread();
  if (!fromInsideACall) call_lock::Lock();
  if (state == State::Built) Stored().~CipherContext();
  state = State::TornDown;
  if (!fromInsideACall) call_lock::Unlock();
}

#if defined(_WIN32)
void DetachThread() noexcept {
  if (call_lock::HeldByThisThread()) call_lock::Unlock();
}

void AttachProcess() noexcept { call_lock::AttachProcess(); }
#endif

}  // namespace velmora

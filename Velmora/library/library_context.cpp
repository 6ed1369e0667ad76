// The process-wide context and its lock. Neither is a C++ static object: the context lives in
// plain static storage, built on the first call and torn down explicitly under the lock, so no
// runtime destructor can free it while another thread is still inside a call, and the lock is
// a system primitive initialised at compile time, so loading the library allocates nothing for
// it. On Linux the lock is also taken across fork, so a child never inherits it held.
#include "library/library_context.h"

#include <atomic>
#include <new>
#include <optional>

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

SRWLOCK lock = SRWLOCK_INIT;
using ShutdownQuery = BOOLEAN(WINAPI*)(void);
ShutdownQuery shutdownInProgress = nullptr;
// The thread that holds the lock, 0 when none does. Only the holder writes its own identifier
// and clears it before it releases, so a thread reads its own identifier here exactly when it
// holds the lock (thread-local storage would cost the DLL a slot of the process's).
std::atomic<DWORD> owner{0};

void Lock() noexcept {
  AcquireSRWLockExclusive(&lock);
  owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}
void Unlock() noexcept {
  owner.store(0, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&lock);
}
bool HeldByThisThread() noexcept { return owner.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

// At process termination the system has killed every other thread wherever it was: inside a
// call, holding the lock, or inside the system's own wait structures for it, which releasing
// the lock would touch (wine's spin on such a structure, left held, hangs the exit for good).
// A call then touches neither the lock nor anything else.
bool LockUnlessAbandoned() noexcept {
  if (shutdownInProgress != nullptr && shutdownInProgress()) return false;
  Lock();
  return true;
}

bool RegisterTearDown() noexcept { return true; }  // DllMain tears down on unload

#else

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
bool tearDownRegistered = false;
// Whether this thread holds the lock, and whether it took it only for a fork: a fork from inside
// a call (the device library may fork while the first call builds the context) must neither
// wait for the lock its own thread holds nor release it in parent or child.
thread_local bool holdsLock = false;
thread_local bool takenForFork = false;

void Lock() noexcept {
  pthread_mutex_lock(&lock);
  holdsLock = true;
}
void Unlock() noexcept {
  holdsLock = false;
  pthread_mutex_unlock(&lock);
}
bool HeldByThisThread() noexcept { return holdsLock; }
bool LockUnlessAbandoned() noexcept {
  Lock();
  return true;
}

extern "C" void TearDownAtExit() { TearDownContext(); }

// Through the library's own exit list (atexit in a shared object registers with its handle), so
// the tear-down runs at exit, or when the library is unloaded, in the place a static object's
// destructor would: after the exit handlers a host registered after the first call, before
// those it registered earlier.
bool RegisterTearDown() noexcept {
  if (!tearDownRegistered) tearDownRegistered = atexit(TearDownAtExit) == 0;
  return tearDownRegistered;
}

// The child of a fork has only the forking thread; with the lock taken around fork, it never
// inherits the lock held by a thread that does not exist in it. Registered at load, because
// registering while holding the lock could deadlock against a fork in progress.
extern "C" void LockBeforeFork() {
  if (holdsLock) return;
  Lock();
  takenForFork = true;
}
extern "C" void UnlockAfterFork() {
  if (!takenForFork) return;
  takenForFork = false;
  Unlock();
}
__attribute__((constructor)) void RegisterForkHandlers() {
  pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);
}

#endif

}  // namespace

CallLock::CallLock() noexcept : held_(!HeldByThisThread() && LockUnlessAbandoned()) {}

CallLock::~CallLock() {
  if (held_) Unlock();
}

bool TornDown() noexcept { return state == State::TornDown; }

CipherContext* GetContext() {
  if (state == State::Built) return &Stored();
  if (!RegisterTearDown()) return nullptr;
  ImportedDeviceIdentity identity;
  std::optional<Text> deviceId = LoadDeviceId(identity);
  if (!deviceId) return nullptr;
  ::new (static_cast<void*>(storage)) CipherContext(static_cast<Text&&>(*deviceId));
  state = State::Built;
  return &Stored();
}

void TearDownContext() noexcept {
  // An exit from inside a call: the lock is this thread's already, and the call never returns.
  const bool fromInsideACall = HeldByThisThread();
  if (!fromInsideACall) Lock();
  if (state == State::Built) Stored().~CipherContext();
  state = State::TornDown;
  if (!fromInsideACall) Unlock();
}

#if defined(_WIN32)
void AttachProcess() noexcept {
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    shutdownInProgress = reinterpret_cast<ShutdownQuery>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
  }
}
#endif

}  // namespace velmora

// The process-wide context and its lock. Neither is a C++ static object: the context lives in
// plain static storage, built on the first call and torn down explicitly under the lock, so no
// runtime destructor can free it while another thread is still inside a call, and the lock is
// initialised at compile time (a system primitive on Windows, one atomic word on Linux), so
// loading the library allocates nothing for it. On Linux the lock is also taken across fork, so
// a child never inherits it held by a thread it does not have.
#include "library/library_context.h"

#include <atomic>
#include <new>
#include <optional>

#include "library/imported_identity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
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
bool TakeUnlessHeld() noexcept { return !HeldByThisThread() && LockUnlessAbandoned(); }

#else

// The lock is one word: 0 when free, else the holder's pthread_self() with the low bit set
// while other threads may be asleep on it (a thread's descriptor is aligned, so that bit is
// free). Taking it and recording who holds it is one compare-and-swap, and releasing both is one
// exchange, so a signal handler that calls exit or fork, at any instruction of a call, finds
// either that its own thread holds the lock or that it does not: never a lock taken and not yet
// recorded, or recorded free and still taken. A fork child's one thread keeps the forking
// thread's pthread_self(), so a hold the child inherits from that thread stays its own.
// Waiters sleep on the word's low half (futex); the acquire and release orders are what
// ThreadSanitizer sees.
std::atomic<std::uintptr_t> lockWord{0};
constexpr std::uintptr_t Waiting = 1;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
bool tearDownRegistered = false;
// How many forks the lock's holder began while it already held the lock (from inside a call,
// or from a signal handler inside a call or inside another fork): their handlers leave the lock
// alone. Only the holder touches it.
std::atomic<int> forksWhileHeld{0};

// The thread pointer: the thread's descriptor, what pthread_self() answers, in one instruction.
std::uintptr_t Self() noexcept { return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer()); }

// The futex is the word's low 32 bits: Waiting lives there, so a sleeper's expected value is
// never 0 and a release between its look and its sleep is never missed.
std::uint32_t* LowHalf() noexcept {
  auto* halves = reinterpret_cast<std::uint32_t*>(&lockWord);
  return std::endian::native == std::endian::little ? halves : halves + sizeof(std::uintptr_t) / 4 - 1;
}

// Waits for the lock that seen (what the word last held) shows taken or just released.
void Wait(std::uintptr_t self, std::uintptr_t seen) noexcept {
  for (;;) {
    if (seen == 0) {
      // Taken with the waiting bit: others may still be asleep, and the release must wake one.
      if (lockWord.compare_exchange_weak(seen, self | Waiting, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((seen & Waiting) == 0 &&
        !lockWord.compare_exchange_weak(seen, seen | Waiting, std::memory_order_relaxed, std::memory_order_relaxed)) {
      continue;
    }
    syscall(SYS_futex, LowHalf(), FUTEX_WAIT_PRIVATE, static_cast<std::uint32_t>(seen | Waiting), nullptr, nullptr, 0);
    seen = lockWord.load(std::memory_order_relaxed);
  }
}
void Lock() noexcept {
  const std::uintptr_t self = Self();
  std::uintptr_t seen = 0;
  if (!lockWord.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed)) {
    Wait(self, seen);
  }
}
void Unlock() noexcept {
  if ((lockWord.exchange(0, std::memory_order_release) & Waiting) != 0) {
    syscall(SYS_futex, LowHalf(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}
bool HeldByThisThread() noexcept { return (lockWord.load(std::memory_order_relaxed) & ~Waiting) == Self(); }
// A call's way in: false, without waiting, when this thread holds the lock already.
bool TakeUnlessHeld() noexcept {
  const std::uintptr_t self = Self();
  std::uintptr_t seen = 0;
  if (lockWord.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  if ((seen & ~Waiting) == self) return false;
  Wait(self, seen);
  return true;
}

extern "C" void TearDownAtExit() { TearDownContext(); }

// A thread that ends inside the device library (pthread_exit, or cancellation at one of its
// cancellation points) unwinds through the call's frames, which, built without exceptions, run
// no destructors on the way: the lock is released by a cleanup handler of the C library's own,
// which needs no C++ run time. It costs the first call alone, the only one that asks the device
// library anything.
extern "C" void UnlockAtThreadEnd(void*) { Unlock(); }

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
  if (HeldByThisThread()) {
    forksWhileHeld.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Lock();
}
extern "C" void UnlockAfterFork() {
  // A handler that interrupts this one adds and takes away its own count before it returns.
  if (forksWhileHeld.load(std::memory_order_relaxed) != 0) {
    forksWhileHeld.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  Unlock();
}
__attribute__((constructor)) void RegisterForkHandlers() {
  pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);
}

#endif

}  // namespace

CallLock::CallLock() noexcept : held_(TakeUnlessHeld()) {}

CallLock::~CallLock() {
  if (held_) Unlock();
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
  const bool fromInsideACall = HeldByThisThread();
  if (!fromInsideACall) Lock();
  if (state == State::Built) Stored().~CipherContext();
  state = State::TornDown;
  if (!fromInsideACall) Unlock();
}

#if defined(_WIN32)
void DetachThread() noexcept {
  if (HeldByThisThread()) Unlock();
}

void AttachProcess() noexcept {
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    shutdownInProgress = reinterpret_cast<ShutdownQuery>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
  }
}
#endif

}  // namespace velmora

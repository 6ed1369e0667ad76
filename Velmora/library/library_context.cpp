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
#include <time.h>
#include <unistd.h>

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

// The lock is one word: 0 when free, else the holder's pthread_self(). Taking it and recording
// who holds it is one compare-and-swap, and releasing both is one exchange, so a signal handler
// that calls exit or fork, at any instruction of a call, finds either that its own thread holds
// the lock or that it does not: never a lock taken and not yet recorded, or recorded free and
// still taken. A fork child's one thread keeps the forking thread's pthread_self(), so a hold
// the child inherits from that thread stays its own. The acquire and release orders are what
// ThreadSanitizer sees.
//
// Threads that find it taken sleep (futex) on a word beside it, and a release wakes one of them
// only when no woken one is on its way already; the woken one, finding the lock taken again,
// looks at it now and then from a short timed sleep before it sleeps again. So under
// contention the thread that releases takes the lock again at once, the context stays in its
// cache and a release seldom pays a system call. The price is fairness: nothing orders the turns,
// so under heavy contention with long calls a thread can be passed over for a while (8 threads
// calling back to back with 40 us calls: up to about 250 ms, against 40 ms when every release
// woke a sleeper), while each sleeper looks again at least every 10 ms. (Waking a
// sleeper at every release, or waiters that spin on the word, moved the lock and the context
// between cores at every call: threads calling at once kept a third of one thread's throughput.)
struct alignas(64) CallLockWords {
  std::atomic<std::uintptr_t> owner{0};
  // Twice the number of threads between announcing a sleep and leaving it, plus InFlight while
  // a woken thread has not yet had its turn: releases then wake nobody else. A sleeper's every
  // change to it clears InFlight, so a wake that reached no one (its thread woke for another
  // reason, or a signal handler on it waits for the lock itself) costs at most one more wake,
  // never a sleep without end: a sleep announced after a wake was sent makes the next release
  // wake again.
  std::atomic<std::uint32_t> waiters{0};
  // What sleepers wait on: a release counts it up before it wakes one, so a sleeper that read it
  // before announcing itself never misses that wake.
  std::atomic<std::uint32_t> epoch{0};
};
CallLockWords lock;
std::atomic<std::uintptr_t>& lockWord = lock.owner;
constexpr std::uint32_t InFlight = 1;
constexpr std::uint32_t OneSleeper = 2;
// How often a woken thread looks at the lock, and for how long, before it sleeps again: a lock
// left free meanwhile waits at most one interval. No sleep is without end: a sleeper looks again
// after the longer wait even if no release woke it, so that a thread that left the wait without
// returning (a signal handler that ended it there) never leaves the others asleep for good.
constexpr int Looks = 50;
constexpr long LookInterval = 20'000;      // nanoseconds
constexpr long LongestSleep = 10'000'000;  // nanoseconds
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
bool tearDownRegistered = false;
// How many forks the lock's holder began while it already held the lock (from inside a call,
// or from a signal handler inside a call or inside another fork): their handlers leave the lock
// alone. Only the holder touches it.
std::atomic<int> forksWhileHeld{0};

// The thread pointer: the thread's descriptor, what pthread_self() answers, in one instruction.
std::uintptr_t Self() noexcept { return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer()); }

// A sleeper's change to the count (up on the way in, down on the way out), clearing InFlight.
void CountSleeper(std::uint32_t up, std::uint32_t down) noexcept {
  std::uint32_t seen = lock.waiters.load(std::memory_order_relaxed);
  while (!lock.waiters.compare_exchange_weak(seen, (seen + up - down) & ~InFlight, std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
  }
}

bool TryLock(std::uintptr_t self) noexcept {
  std::uintptr_t seen = 0;
  return lockWord.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed);
}

// Waits for the lock that another thread holds or just released.
void Wait(std::uintptr_t self) noexcept {
  while (lockWord.load(std::memory_order_relaxed) != 0 || !TryLock(self)) {
    // The epoch is read before the sleep is announced and the owner looked at after, all in
    // one total order with a release's exchange and its look at the count: a release either
    // sees this sleeper or comes before that look, which then finds the lock free.
    std::uint32_t epoch = lock.epoch.load(std::memory_order_seq_cst);
    CountSleeper(OneSleeper, 0);
    if (lockWord.load(std::memory_order_seq_cst) != 0) {
      const timespec longest{0, LongestSleep};
      syscall(SYS_futex, &lock.epoch, FUTEX_WAIT_PRIVATE, epoch, &longest, nullptr, 0);
      // Woken (or the epoch moved): still counted, with InFlight as the release left it. A look
      // that finds the lock taken takes nothing from its holder's cache.
      for (int look = 0; look < Looks; ++look) {
        if (lockWord.load(std::memory_order_relaxed) == 0 && TryLock(self)) {
          CountSleeper(0, OneSleeper);
          return;
        }
        // Another sleeper came since: the next release wakes one again.
        if ((lock.waiters.load(std::memory_order_relaxed) & InFlight) == 0) break;
        epoch = lock.epoch.load(std::memory_order_seq_cst);
        const timespec interval{0, LookInterval};
        syscall(SYS_futex, &lock.epoch, FUTEX_WAIT_PRIVATE, epoch, &interval, nullptr, 0);
      }
    }
    CountSleeper(0, OneSleeper);
  }
}
void Lock() noexcept {
  const std::uintptr_t self = Self();
  if (!TryLock(self)) Wait(self);
}
void Unlock() noexcept {
  lockWord.exchange(0, std::memory_order_seq_cst);
  std::uint32_t seen = lock.waiters.load(std::memory_order_seq_cst);
  while (seen >= OneSleeper && (seen & InFlight) == 0) {
    if (lock.waiters.compare_exchange_weak(seen, seen | InFlight, std::memory_order_seq_cst,
                                           std::memory_order_relaxed)) {
      lock.epoch.fetch_add(1, std::memory_order_seq_cst);
      syscall(SYS_futex, &lock.epoch, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
      return;
    }
  }
}
bool HeldByThisThread() noexcept { return lockWord.load(std::memory_order_relaxed) == Self(); }
// A call's way in: false, without waiting, when this thread holds the lock already.
bool TakeUnlessHeld() noexcept {
  const std::uintptr_t self = Self();
  std::uintptr_t seen = 0;
  if (lockWord.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  if (seen == self) return false;
  Wait(self);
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

// The call lock on Linux: one atomic word that says who holds it, a spinner, and sleepers on a
// futex beside it (the comment on CallLockWords says which part keeps which guarantee); and the
// fork handlers that take it around fork, so a child never inherits it held by a thread it does
// not have.
#include "library/call_lock.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace velmora::call_lock {
namespace {

// The lock is one word: 0 when free, else the holder's thread pointer (unique to each live
// thread and aligned), with its lowest bit set while the spinner below has asked for it, and 1
// alone when its holder has left it to the spinner. Taking it and recording who holds it is one
// compare-and-swap, and releasing both is one more, so a signal handler that calls exit or fork, at any instruction of
// a call, finds either that its own thread holds the lock or that it does not: never a lock
// taken and not yet recorded, or recorded free and still taken. A fork child's one thread keeps
// the forking thread's thread pointer, so a hold the child inherits from that thread stays its
// own. The acquire and release orders are what ThreadSanitizer sees.
//
// Waiting is shaped by what a call costs: a 16-byte call is about 50 ns, and every time the lock
// and the context move to another core the calls after it pay for that many times over. So the
// lock goes to another thread seldom and on purpose, not at every release:
// - One waiter at a time spins; the others sleep (futex) beside it. The spinner looks at the
//   word often for its first few microseconds, then once after each short sleep, so that it
//   costs the holder's cache next to nothing and pauses too seldom for a hypervisor to take the
//   core away. It takes the lock when it finds it free twice in a row with no turn taken between
//   (the holder has left it: a host that keeps its calls under a lock of its own hands over at
//   once), and otherwise, after about a millisecond, sets the word's lowest bit: the holder's
//   release then leaves the lock to it. Until then a holder that calls again takes the lock
//   again at once.
// - A spinner that has the lock passes its place to a sleeper (a wake), so the turns go round the
//   waiting threads; a release that finds no spinner, and sleepers, wakes one to take the place.
// - No sleep lasts over 10 ms. Spinners count a heartbeat at every look after a doze; a sleeper
//   that wakes from a whole sleep to the same place with no beat since frees the place, and one
//   that finds the lock left to a spinner after two whole sleeps takes it; a wake that reaches no
//   sleeper takes the summons back and one off the count. So a thread that left its wait without
//   returning, before it had the lock (a signal handler that ended it there), holds the others up
//   for a sleep or two, once. (One that leaves after it has the lock keeps it, as with any lock.)
// (What this gives threads calling at once, in throughput and in their longest waits, the
// benchmark measures: scripts/bench, docs/BENCHMARKS.md.)
struct alignas(64) CallLockWords {
  std::atomic<std::uintptr_t> owner{0};
  // Counted up by every thread that takes the lock (by its holder alone).
  std::atomic<std::uint32_t> turns{0};
  // The number of threads between announcing a sleep and leaving it, as near as a wake that
  // reached nobody could tell (see Summon): a hint for whether to wake, never a reason to wait.
  std::atomic<std::uint32_t> sleepers{0};
  // The thread that spins for the lock, 0 when none does, Summoned while a woken sleeper is on
  // its way to take the place.
  std::atomic<std::uintptr_t> spinner{0};
  // What sleepers wait on: a wake counts it up first, so a sleeper that read it before
  // announcing itself never misses that wake.
  std::atomic<std::uint32_t> epoch{0};
  // Counted up by spinners at every look after a doze; a line of its own, so that those writes
  // take nothing from the holder's cache.
  alignas(64) std::atomic<std::uint32_t> heartbeat{0};
};
CallLockWords lock;
std::atomic<std::uintptr_t>& lockWord = lock.owner;
constexpr std::uintptr_t Asked = 1;     // in the owner word
constexpr std::uintptr_t Summoned = 1;  // in the spinner word
// A spinner looks at the word FastLooks times a pause apart (a pause is 10-40 ns on current x86
// CPUs), then once after each Doze (about 70 us with the kernel's timer slack); after AskAfter
// dozes it asks for the lock and looks FastLooks times a pause apart again before it goes back
// to dozing (a long call: the first one, in the device library).
constexpr int FastLooks = 256;
constexpr long Doze = 20'000;  // nanoseconds
constexpr int AskAfter = 16;
// Before sleeping, how many pauses a thread waits for the spinner's place to come free.
constexpr int PlaceLooks = 64;
constexpr long LongestSleep = 10'000'000;  // nanoseconds
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
// How many forks the lock's holder began while it already held the lock (from inside a call,
// or from a signal handler inside a call or inside another fork): their handlers leave the lock
// alone. Only the holder touches it.
std::atomic<int> forksWhileHeld{0};

// The thread pointer: the thread's descriptor (on x86-64 what pthread_self() answers), in one
// instruction.
std::uintptr_t Self() noexcept { return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer()); }

void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

bool Replace(std::atomic<std::uintptr_t>& word, std::uintptr_t from, std::uintptr_t to) noexcept {
  return word.compare_exchange_strong(from, to, std::memory_order_seq_cst, std::memory_order_relaxed);
}

bool TakeFrom(std::uintptr_t seen, std::uintptr_t self) noexcept {
  if (!lockWord.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed)) return false;
  lock.turns.store(lock.turns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}
bool TryLock(std::uintptr_t self) noexcept { return TakeFrom(0, self); }

// Keeps the interrupted code's errno for a signal handler that waits for the lock (its exit or
// fork).
struct KeptErrno {
  int saved = errno;
  ~KeptErrno() { errno = saved; }
};

// Takes one off the count of sleepers, stopping at zero (a fork child starts it afresh, and a
// wake that found nobody has already taken off one that may still leave).
void CountOneLessSleeper() noexcept {
  std::uint32_t count = lock.sleepers.load(std::memory_order_relaxed);
  while (count != 0 &&
         !lock.sleepers.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
  }
}

// Wakes a sleeper to take up the place, now Summoned. A wake that reaches none (the counted ones
// are still on their way into the kernel or out of it, or one left its sleep without returning)
// takes the summons back and one off the count, so that a count that outlived its thread does
// not keep every release waking nobody; and wakes once more, after counting the epoch up again,
// for a thread that counted itself meanwhile and is just going to sleep: it is woken, or finds the
// epoch moved, and then the place free.
void Summon() noexcept {
  const KeptErrno keptErrno;
  lock.epoch.fetch_add(1, std::memory_order_seq_cst);
  if (syscall(SYS_futex, &lock.epoch, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) == 0) {
    Replace(lock.spinner, Summoned, 0);
    CountOneLessSleeper();
    lock.epoch.fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, &lock.epoch, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

// Sleeps for nanoseconds on a word nobody wakes.
void Sleep(long nanoseconds) noexcept {
  std::uint32_t alone = 0;
  const timespec interval{0, nanoseconds};
  syscall(SYS_futex, &alone, FUTEX_WAIT_PRIVATE, 0, &interval, nullptr, 0);
}

// Once the place the caller held (self, or Summoned) is free of it: a sleeper takes it up if
// there is one.
void PassOnPlace(std::uintptr_t held) noexcept {
  if (lock.sleepers.load(std::memory_order_seq_cst) != 0 && Replace(lock.spinner, held, Summoned)) {
    Summon();
  } else {
    Replace(lock.spinner, held, 0);
  }
}

// As the spinner: returns once it holds the lock.
void Spin(std::uintptr_t self) noexcept {
  int fast = FastLooks, dozes = 0;
  for (;;) {
    if (fast > 0) {
      --fast;
      Pause();
    } else {
      Sleep(Doze);
      ++dozes;
      lock.heartbeat.fetch_add(1, std::memory_order_relaxed);
    }
    std::uintptr_t seen = lockWord.load(std::memory_order_relaxed);
    if (seen == Asked) {
      if (TakeFrom(Asked, self)) return;
    } else if (seen == 0) {
      // Free: taken if it stays free with no turn taken meanwhile (its holder has left it).
      const std::uint32_t turn = lock.turns.load(std::memory_order_relaxed);
      for (int p = 0; p < 4; ++p) Pause();
      if (lockWord.load(std::memory_order_relaxed) == 0 && lock.turns.load(std::memory_order_relaxed) == turn &&
          TryLock(self)) {
        return;
      }
    } else if ((seen & Asked) == 0 && dozes >= AskAfter) {
      // Not asked yet, or the fork child's handler took the ask away.
      if (lockWord.compare_exchange_strong(seen, seen | Asked, std::memory_order_relaxed)) fast = FastLooks;
    }
  }
}

// Waits for the lock that another thread holds or just released.
void Wait(std::uintptr_t self) noexcept {
  const KeptErrno keptErrno;
  std::uintptr_t lastOwner = 0;
  bool counted = false;
  for (;;) {
    std::uintptr_t place = lock.spinner.load(std::memory_order_relaxed);
    for (int p = 0; p < PlaceLooks && place != 0 && place != Summoned && place != self; ++p) {
      Pause();
      place = lock.spinner.load(std::memory_order_relaxed);
    }
    // The place is taken up when free, or when summoned and this thread has been counted among
    // the sleepers; a signal handler's wait on a spinner's own thread goes on with its place.
    if (place == self || (place == 0 && Replace(lock.spinner, 0, self)) ||
        (place == Summoned && counted && Replace(lock.spinner, Summoned, self))) {
      Spin(self);
      PassOnPlace(self);
      return;
    }
    const std::uint32_t epoch = lock.epoch.load(std::memory_order_seq_cst);
    lock.sleepers.fetch_add(1, std::memory_order_seq_cst);
    counted = true;
    const std::uint32_t beat = lock.heartbeat.load(std::memory_order_relaxed);
    long outcome = 0;
    // A release or a spinner either sees this sleeper or comes before these looks, which then
    // find the lock free or the place empty.
    if (lockWord.load(std::memory_order_seq_cst) != 0 && (place = lock.spinner.load(std::memory_order_seq_cst)) != 0) {
      const timespec longest{0, LongestSleep};
      outcome = syscall(SYS_futex, &lock.epoch, FUTEX_WAIT_PRIVATE, epoch, &longest, nullptr, 0);
    }
    const bool wholeSleep = outcome != 0 && errno == ETIMEDOUT;
    CountOneLessSleeper();
    // A spinner that did not look once in a whole sleep is no longer spinning.
    if (wholeSleep && place != Summoned && lock.heartbeat.load(std::memory_order_relaxed) == beat) {
      Replace(lock.spinner, place, 0);
    }
    const std::uintptr_t seen = lockWord.load(std::memory_order_relaxed);
    if (seen == 0 && TryLock(self)) {
      // A summons that may have been this thread's goes on to another sleeper.
      if (lock.spinner.load(std::memory_order_seq_cst) == Summoned) PassOnPlace(Summoned);
      return;
    }
    // Left to a spinner, and found so after two whole sleeps: one that is gone.
    if (wholeSleep) {
      if (seen == Asked && lastOwner == Asked && TakeFrom(Asked, self)) return;
      lastOwner = seen;
    }
  }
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
// The child has only this thread: nobody else waits in it, nor asked for the lock.
extern "C" void UnlockAfterForkInChild() {
  lock.sleepers.store(0, std::memory_order_relaxed);
  if (lock.spinner.load(std::memory_order_relaxed) != Self()) lock.spinner.store(0, std::memory_order_relaxed);
  if ((lockWord.load(std::memory_order_relaxed) & ~Asked) == Self()) lockWord.store(Self(), std::memory_order_relaxed);
  UnlockAfterFork();
}
__attribute__((constructor)) void RegisterForkHandlers() {
  pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterForkInChild);
}

}  // namespace

void Lock() noexcept {
  const std::uintptr_t self = Self();
  if (!TryLock(self)) Wait(self);
}
void Unlock() noexcept {
  std::uintptr_t seen = lockWord.load(std::memory_order_relaxed);
  while (!lockWord.compare_exchange_weak(seen, seen & Asked, std::memory_order_seq_cst, std::memory_order_relaxed)) {
  }
  // Left to the spinner that asked; or a spinner will find it free.
  if ((seen & Asked) != 0 || lock.spinner.load(std::memory_order_seq_cst) != 0) return;
  if (lock.sleepers.load(std::memory_order_seq_cst) != 0 && Replace(lock.spinner, 0, Summoned)) Summon();
}
bool HeldByThisThread() noexcept { return (lockWord.load(std::memory_order_relaxed) & ~Asked) == Self(); }
// A call's way in: false, without waiting, when this thread holds the lock already.
bool TakeUnlessHeld() noexcept {
  const std::uintptr_t self = Self();
  if (TryLock(self)) return true;
  if ((lockWord.load(std::memory_order_relaxed) & ~Asked) == self) return false;
  Wait(self);
  return true;
}

}  // namespace velmora::call_lock

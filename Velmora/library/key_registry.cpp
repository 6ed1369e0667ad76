// The registry of live keys. Slots live in pages that are allocated as keys are created and kept
// until unload, so a slot's memory stays valid for any handle, stale or not. Each slot holds its
// key and one atomic word: the key's generation, whether it is alive, whether the slot is free.
// The calls using a key are counted apart from that word, in stripes: each thread counts in the
// stripe of its processor (or of its stack), and each stripe of a page is a run of cache lines
// of its own, so that threads calling at once, on one key or on keys of their own, write no line
// another thread writes and the word itself is only read by calls. A call counts itself in, then
// reads the word; destroying a key clears its Live bit, then sums the stripes: whichever comes
// second sees the other (both sequentially consistent), so a key goes only when no call that saw
// it alive is still using it. Only creating a key (finding a free slot, adding a page) takes the
// lock.
#include "library/key_registry.h"

#include <atomic>
#include <new>

#include "crypto/runtime/secure_bytes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#endif

namespace velmora::key_registry {
namespace {

// The state word: Claimed (the one thread that frees the key has claimed it), Live and Free, then
// the generation.
constexpr std::uint32_t Claimed = 1u << 15;
constexpr std::uint32_t Live = 1u << 16;
constexpr std::uint32_t Free = 1u << 17;
constexpr int GenerationShift = 18;
constexpr std::uint32_t GenerationCount = 1u << (32 - GenerationShift);

// A handle is (generation << IndexBits) | (index + 1): 32 bits on every platform, never 0.
constexpr int IndexBits = 18;
constexpr std::size_t PageSlots = 256;
constexpr std::size_t MaxPages = ((std::size_t{1} << IndexBits) - 1) / PageSlots;
constexpr std::size_t Stripes = 16;
constexpr std::size_t LineBytes = 64;

struct Slot {
  std::atomic<std::uint32_t> state{Free};
  std::atomic<CipherKey*> key{nullptr};
};

struct alignas(LineBytes) Page {
  Slot slots[PageSlots];
  // The calls using each slot's key, by stripe: users[stripe] holds every slot's count in that
  // stripe, 16 slots a cache line.
  alignas(LineBytes) std::atomic<std::uint32_t> users[Stripes][PageSlots];
};

// Written under the lock; read by any thread (an index past pageCount finds a null page).
std::atomic<Page*> pages[MaxPages] = {};
std::size_t pageCount = 0;  // under the lock
std::size_t cursor = 0;     // under the lock: where the search for a free slot goes on
std::atomic<bool> tornDown{false};

#if defined(_WIN32)
SRWLOCK lock = SRWLOCK_INIT;
void Lock() noexcept { AcquireSRWLockExclusive(&lock); }
void Unlock() noexcept { ReleaseSRWLockExclusive(&lock); }
bool RegisterTearDown() noexcept { return true; }  // DllMain tears down on unload
#else
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
bool tearDownRegistered = false;  // under the lock
void Lock() noexcept { pthread_mutex_lock(&lock); }
void Unlock() noexcept { pthread_mutex_unlock(&lock); }
extern "C" void TearDownKeysAtExit() { TearDown(false); }
bool RegisterTearDown() noexcept {
  if (!tearDownRegistered) tearDownRegistered = atexit(TearDownKeysAtExit) == 0;
  return tearDownRegistered;
}
// A child of fork must not inherit the lock held by a thread it does not have.
extern "C" void LockKeysBeforeFork() { Lock(); }
extern "C" void UnlockKeysAfterFork() { Unlock(); }
__attribute__((constructor)) void RegisterKeyForkHandlers() {
  pthread_atfork(LockKeysBeforeFork, UnlockKeysAfterFork, UnlockKeysAfterFork);
}
#endif

// The page and the index in it of a handle's slot; nullptr when the handle names none.
Page* Find(Handle handle, std::uint32_t& generation, std::size_t& at) noexcept {
  const std::size_t number = handle & ((Handle{1} << IndexBits) - 1);
  if (number == 0 || handle >> IndexBits >= GenerationCount) return nullptr;
  const std::size_t index = number - 1;
  if (index / PageSlots >= MaxPages) return nullptr;
  Page* page = pages[index / PageSlots].load(std::memory_order_acquire);
  if (page == nullptr) return nullptr;
  generation = static_cast<std::uint32_t>(handle >> IndexBits);
  at = index % PageSlots;
  return page;
}

bool Matches(std::uint32_t state, std::uint32_t generation) noexcept {
  return (state & Live) != 0 && state >> GenerationShift == generation;
}

// The calling thread's stripe: its processor's where the system tells it cheaply; on Windows its
// identifier's (a multiple of 4, and threads started together get nearby ones: a mix of the
// stack's address put 8 threads of a 64-bit process under wine, whose stacks lie 3 MiB apart, in
// 3 stripes); else a mix of its stack's address. Any stripe is correct; apart ones scale.
std::size_t ThisThreadsStripe() noexcept {
#if defined(__linux__)
  const int cpu = sched_getcpu();
  if (cpu >= 0) return static_cast<std::size_t>(cpu) % Stripes;
#elif defined(_WIN32)
  return (static_cast<std::size_t>(GetCurrentThreadId()) >> 2) % Stripes;
#endif
  const char here = 0;
  const auto mixed = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&here) >> 16) * 0x9e3779b9u;
  return mixed >> (32 - 4);
}
static_assert(Stripes == 1u << 4);

std::uint32_t Users(const Page& page, std::size_t at) noexcept {
  std::uint32_t users = 0;
  for (std::size_t stripe = 0; stripe < Stripes; ++stripe)
    users += page.users[stripe][at].load(std::memory_order_seq_cst);
  return users;
}

// A slot whose Live bit was seen clear: if no call uses its key, the one thread that claims it
// wipes and frees the key and frees the slot for a new key.
void ReclaimIfUnused(Page& page, std::size_t at, std::uint32_t state) noexcept {
  Slot& slot = page.slots[at];
  if ((state & (Live | Free | Claimed)) != 0 || Users(page, at) != 0) return;
  if (!slot.state.compare_exchange_strong(state, state | Claimed, std::memory_order_seq_cst)) return;
  CipherKey::Destroy(slot.key.exchange(nullptr, std::memory_order_acquire));
  slot.state.store((state & ~Live) | Free, std::memory_order_release);
}

// Clears a slot's Live bit if it is alive (and, given a generation, is that generation's); the
// key goes now if no call is using it. False when it was not alive.
bool End(Page& page, std::size_t at, const std::uint32_t* generation) noexcept {
  Slot& slot = page.slots[at];
  std::uint32_t state = slot.state.load(std::memory_order_acquire);
  for (;;) {
    if ((state & Live) == 0) return false;
    if (generation != nullptr && !Matches(state, *generation)) return false;
    if (slot.state.compare_exchange_weak(state, state & ~Live, std::memory_order_seq_cst)) break;
  }
  ReclaimIfUnused(page, at, state & ~Live);
  return true;
}

// Under the lock: a free slot and its index, adding a page when every slot is taken.
Slot* TakeFreeSlot(std::size_t& index) noexcept {
  const std::size_t slots = pageCount * PageSlots;
  for (std::size_t step = 0; step < slots; ++step) {
    const std::size_t at = (cursor + step) % slots;
    Slot& slot = pages[at / PageSlots].load(std::memory_order_relaxed)->slots[at % PageSlots];
    if ((slot.state.load(std::memory_order_acquire) & Free) != 0) {
      cursor = at + 1;
      index = at;
      return &slot;
    }
  }
  if (pageCount == MaxPages) return nullptr;
  // At the first cache line of a block with room to spare (the heap promises less).
  void* block = AllocateBlock(sizeof(Page) + LineBytes - 1);
  if (block == nullptr) return nullptr;
  const auto address = (reinterpret_cast<std::uintptr_t>(block) + LineBytes - 1) & ~std::uintptr_t{LineBytes - 1};
  auto* page = ::new (reinterpret_cast<void*>(address)) Page();
  pages[pageCount].store(page, std::memory_order_release);
  index = pageCount * PageSlots;
  cursor = index + 1;
  ++pageCount;
  return &page->slots[0];
}

}  // namespace

Added Add(CipherKey* key, Handle& handle) noexcept {
  Lock();
  Added added = Added::Ok;
  std::size_t index = 0;
  Slot* slot = nullptr;
  if (tornDown.load(std::memory_order_acquire)) {
    added = Added::TornDown;
  } else if (!RegisterTearDown() || (slot = TakeFreeSlot(index)) == nullptr) {
    added = Added::NoMemory;
  } else {
    const std::uint32_t generation =
        ((slot->state.load(std::memory_order_relaxed) >> GenerationShift) + 1) % GenerationCount;
    slot->key.store(key, std::memory_order_relaxed);
    slot->state.store(generation << GenerationShift | Live, std::memory_order_release);
    handle = static_cast<Handle>(generation) << IndexBits | static_cast<Handle>(index + 1);
  }
  Unlock();
  if (added != Added::Ok) CipherKey::Destroy(key);
  return added;
}

namespace {
// Ends a call's count in a slot; the last call using a key that was destroyed meanwhile frees it.
void Leave(Page& page, std::size_t at, std::size_t stripe) noexcept {
  page.users[stripe][at].fetch_sub(1, std::memory_order_seq_cst);
  ReclaimIfUnused(page, at, page.slots[at].state.load(std::memory_order_seq_cst));
}
}  // namespace

Use::Use(Handle handle) noexcept {
  std::uint32_t generation = 0;
  std::size_t at = 0;
  Page* page = Find(handle, generation, at);
  if (page == nullptr) return;
  const std::size_t stripe = ThisThreadsStripe();
  // Counted in first, then the word read: a destruction that cleared Live before this read is
  // seen here, and one after it sees this count.
  page->users[stripe][at].fetch_add(1, std::memory_order_seq_cst);
  if (!Matches(page->slots[at].state.load(std::memory_order_seq_cst), generation)) {
    Leave(*page, at, stripe);
    return;
  }
  page_ = page;
  at_ = at;
  stripe_ = stripe;
  key_ = page->slots[at].key.load(std::memory_order_acquire);
}

Use::~Use() {
  if (page_ != nullptr) Leave(*static_cast<Page*>(page_), at_, stripe_);
}

bool Remove(Handle handle) noexcept {
  std::uint32_t generation = 0;
  std::size_t at = 0;
  Page* page = Find(handle, generation, at);
  return page != nullptr && End(*page, at, &generation);
}

void TearDown(bool terminating) noexcept {
  tornDown.store(true, std::memory_order_release);
  if (terminating) {
    for (std::size_t p = 0; p < MaxPages; ++p) {
      Page* page = pages[p].load(std::memory_order_acquire);
      if (page == nullptr) break;
      for (Slot& slot : page->slots) {
        if (CipherKey* key = slot.key.load(std::memory_order_acquire)) key->WipeInPlace();
      }
    }
    return;
  }
  Lock();
  for (std::size_t p = 0; p < pageCount; ++p) {
    Page* page = pages[p].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < PageSlots; ++i) (void)End(*page, i, nullptr);
  }
  // The pages stay: a thread still inside a call at exit may be reading its slot.
  Unlock();
}

}  // namespace velmora::key_registry

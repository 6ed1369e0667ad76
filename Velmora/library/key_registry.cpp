// The registry of live keys. Slots live in pages that are allocated as keys are created and kept
// until unload, so a slot's memory stays valid for any handle, stale or not. Each slot holds its
// key and one atomic word: the key's generation, whether it is alive, whether the slot is free,
// and how many calls are using the key. Using and destroying a key are compare-and-swap steps on
// that word alone; only creating one (finding a free slot, adding a page) takes the lock.
#include "library/key_registry.h"

#include <atomic>
#include <new>

#include "crypto/secure_bytes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <stdlib.h>
#endif

namespace velmora::key_registry {
namespace {

// The state word: users in the low 16 bits, then Live and Free, then the generation.
constexpr std::uint32_t UsersMask = 0xffffu;
constexpr std::uint32_t Live = 1u << 16;
constexpr std::uint32_t Free = 1u << 17;
constexpr int GenerationShift = 18;
constexpr std::uint32_t GenerationCount = 1u << (32 - GenerationShift);

// A handle is (generation << IndexBits) | (index + 1): 32 bits on every platform, never 0.
constexpr int IndexBits = 18;
constexpr std::size_t PageSlots = 1024;
constexpr std::size_t MaxPages = ((std::size_t{1} << IndexBits) - 1) / PageSlots;

struct Slot {
  std::atomic<std::uint32_t> state{Free};
  std::atomic<CipherKey*> key{nullptr};
};

// Written under the lock; read by any thread (an index past pageCount finds a null page).
std::atomic<Slot*> pages[MaxPages] = {};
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

Slot* Find(Handle handle, std::uint32_t& generation) noexcept {
  const std::size_t number = handle & ((Handle{1} << IndexBits) - 1);
  if (number == 0 || handle >> IndexBits >= GenerationCount) return nullptr;
  const std::size_t index = number - 1;
  if (index / PageSlots >= MaxPages) return nullptr;
  Slot* page = pages[index / PageSlots].load(std::memory_order_acquire);
  if (page == nullptr) return nullptr;
  generation = static_cast<std::uint32_t>(handle >> IndexBits);
  return &page[index % PageSlots];
}

bool Matches(std::uint32_t state, std::uint32_t generation) noexcept {
  return (state & Live) != 0 && state >> GenerationShift == generation;
}

// The key of a slot whose Live bit is clear and that no call uses any more: wiped and freed, and
// the slot free for a new key. Exactly one thread gets here for each key.
void Reclaim(Slot& slot, std::uint32_t state) noexcept {
  CipherKey::Destroy(slot.key.exchange(nullptr, std::memory_order_acquire));
  slot.state.store((state & ~UsersMask & ~Live) | Free, std::memory_order_release);
}

// Clears a slot's Live bit if it is alive (and, given a generation, is that generation's); the
// key goes now if no call is using it. False when it was not alive.
bool End(Slot& slot, const std::uint32_t* generation) noexcept {
  std::uint32_t state = slot.state.load(std::memory_order_acquire);
  for (;;) {
    if ((state & Live) == 0) return false;
    if (generation != nullptr && !Matches(state, *generation)) return false;
    if (slot.state.compare_exchange_weak(state, state & ~Live, std::memory_order_acq_rel)) break;
  }
  if ((state & UsersMask) == 0) Reclaim(slot, state & ~Live);
  return true;
}

// Under the lock: a free slot and its index, adding a page when every slot is taken.
Slot* TakeFreeSlot(std::size_t& index) noexcept {
  const std::size_t slots = pageCount * PageSlots;
  for (std::size_t step = 0; step < slots; ++step) {
    const std::size_t at = (cursor + step) % slots;
    Slot& slot = pages[at / PageSlots].load(std::memory_order_relaxed)[at % PageSlots];
    if ((slot.state.load(std::memory_order_acquire) & Free) != 0) {
      cursor = at + 1;
      index = at;
      return &slot;
    }
  }
  if (pageCount == MaxPages) return nullptr;
  void* block = AllocateBlock(sizeof(Slot) * PageSlots);
  if (block == nullptr) return nullptr;
  auto* page = static_cast<Slot*>(block);
  for (std::size_t i = 0; i < PageSlots; ++i) ::new (static_cast<void*>(&page[i])) Slot();
  pages[pageCount].store(page, std::memory_order_release);
  index = pageCount * PageSlots;
  cursor = index + 1;
  ++pageCount;
  return &page[0];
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

Use::Use(Handle handle) noexcept {
  std::uint32_t generation = 0;
  Slot* slot = Find(handle, generation);
  if (slot == nullptr) return;
  std::uint32_t state = slot->state.load(std::memory_order_acquire);
  for (;;) {
    if (!Matches(state, generation) || (state & UsersMask) == UsersMask) return;
    if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) break;
  }
  slot_ = slot;
  key_ = slot->key.load(std::memory_order_relaxed);
}

Use::~Use() {
  if (slot_ == nullptr) return;
  Slot& slot = *static_cast<Slot*>(slot_);
  const std::uint32_t before = slot.state.fetch_sub(1, std::memory_order_acq_rel);
  // The last call using a key that was destroyed meanwhile frees it.
  if ((before & UsersMask) == 1 && (before & Live) == 0) Reclaim(slot, before - 1);
}

bool Remove(Handle handle) noexcept {
  std::uint32_t generation = 0;
  Slot* slot = Find(handle, generation);
  return slot != nullptr && End(*slot, &generation);
}

void TearDown(bool terminating) noexcept {
  tornDown.store(true, std::memory_order_release);
  if (terminating) {
    for (std::size_t p = 0; p < MaxPages; ++p) {
      Slot* page = pages[p].load(std::memory_order_acquire);
      if (page == nullptr) break;
      for (std::size_t i = 0; i < PageSlots; ++i) {
        if (CipherKey* key = page[i].key.load(std::memory_order_acquire)) key->WipeInPlace();
      }
    }
    return;
  }
  Lock();
  for (std::size_t p = 0; p < pageCount; ++p) {
    Slot* page = pages[p].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < PageSlots; ++i) (void)End(page[i], nullptr);
  }
  // The pages stay: a thread still inside a call at exit may be reading its slot.
  Unlock();
}

}  // namespace velmora::key_registry

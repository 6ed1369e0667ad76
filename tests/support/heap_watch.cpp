// See heap_watch.h. Each block carries a small header with its size, so a freed block can be
// inspected whatever form of delete released it.
#include "support/heap_watch.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace velmora::testing {
namespace {

// Also the smallest alignment handed out, so the header's slot just before a block is itself
// aligned for a Header.
constexpr std::size_t HeaderBytes = 16;

// Counts every attempt, refused ones too. Like the other counters it is constant-initialized, so
// an operator new call from another file's static initializer already finds it ready.
std::atomic<long> allocations{0};
// The absolute value of allocations at which one request is refused; 0 turns this off.
std::atomic<long> failAt{0};
std::atomic<std::size_t> failAbove{0};
// Drops below zero when blocks taken before a Reset are freed after it.
std::atomic<long> live{0};
std::atomic<bool> checkWipes{false};
// Counts blocks, not bytes: one non-zero byte or many add one.
std::atomic<long> unwiped{0};

// The header sits just before the block a caller gets: its size, and how far the start of the
// underlying malloc block lies before it (more than the header when the block is over-aligned).
struct Header {
  std::size_t size;
  std::size_t offset;
};
static_assert(sizeof(Header) <= HeaderBytes);

[[maybe_unused]] void* Allocate(std::size_t size, std::size_t alignment = HeaderBytes) {
  const long count = allocations.fetch_add(1) + 1;
  const long target = failAt.load();
  // Equality, not "at least": just the one request fails and later ones succeed again, so a
  // caller's recovery can allocate.
  if (target != 0 && count == target) return nullptr;
  const std::size_t limit = failAbove.load();
  if (limit != 0 && size > limit) return nullptr;
  if (alignment < HeaderBytes) alignment = HeaderBytes;
  // The malloc size below adds alignment + HeaderBytes, at most 2 * alignment, so past this check
  // the sum cannot wrap round to a small block.
  if (size > static_cast<std::size_t>(-1) - 2 * alignment) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + alignment + HeaderBytes));
  if (block == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(block) + HeaderBytes;
  // Leaves room for the header, then rounds up. With alignment 64 and a malloc block at 0x1010,
  // start is 0x1020, the pointer 0x1040, the header lies at 0x1030 and offset is 48. The pointer
  // moves at most HeaderBytes + alignment - 1 bytes, so size bytes still fit behind it.
  auto* pointer = reinterpret_cast<unsigned char*>((start + alignment - 1) / alignment * alignment);
  *reinterpret_cast<Header*>(pointer - HeaderBytes) = {size, static_cast<std::size_t>(pointer - block)};
  live.fetch_add(1);
  return pointer;
}

[[maybe_unused]] void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* bytes = static_cast<unsigned char*>(pointer);
  const Header header = *reinterpret_cast<const Header*>(bytes - HeaderBytes);
  // Has to read the bytes before free gives them up. The size is the one requested, so padding is
  // not inspected and an empty block passes.
  if (checkWipes.load()) {
    for (std::size_t i = 0; i < header.size; ++i) {
      if (bytes[i] != 0) {
        unwiped.fetch_add(1);
        break;
      }
    }
  }
  live.fetch_sub(1);
  // free needs malloc's own pointer, which for an over-aligned block lies further back than the
  // header.
  std::free(bytes - header.offset);
}

}  // namespace

// Turns a relative count into an absolute one: after 41 allocations, FailAt(1) stores 42 and the
// next request fails. Allocations on other threads count towards it too.
void HeapWatch::FailAt(long nth) noexcept { failAt.store(nth == 0 ? 0 : allocations.load() + nth); }
#if defined(VELMORA_HEAP_WATCH_OFF)
// The operators below are then not replaced, so the counters stay at zero.
bool HeapWatch::Active() noexcept { return false; }
#else
bool HeapWatch::Active() noexcept { return true; }
#endif
void HeapWatch::FailAbove(std::size_t bytes) noexcept { failAbove.store(bytes); }
long HeapWatch::Allocations() noexcept { return allocations.load(); }
// The target is cleared before the count restarts, or the new count could run into the old one.
// The size limit and the wipe check stay as set.
void HeapWatch::Reset() noexcept {
  failAt.store(0);
  allocations.store(0);
  live.store(0);
  unwiped.store(0);
}
void HeapWatch::CheckWipes(bool on) noexcept { checkWipes.store(on); }
long HeapWatch::UnwipedFrees() noexcept { return unwiped.load(); }
long HeapWatch::Live() noexcept { return live.load(); }

}  // namespace velmora::testing

using velmora::testing::Allocate;
using velmora::testing::Release;

#if !defined(VELMORA_HEAP_WATCH_OFF)

// Every form, so that no sanitizer runtime's own operator new is linked beside these.
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = Allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = Allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

#endif

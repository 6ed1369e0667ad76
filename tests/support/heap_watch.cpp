// See heap_watch.h. Each block carries a small header with its size, so a freed block can be
// inspected whatever form of delete released it.
#include "support/heap_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace velmora::testing {
namespace {

constexpr std::size_t HeaderBytes = 16;

std::atomic<long> allocations{0};
std::atomic<long> failAt{0};
std::atomic<long> live{0};
std::atomic<bool> checkWipes{false};
std::atomic<long> unwiped{0};

void* Allocate(std::size_t size) {
  const long count = allocations.fetch_add(1) + 1;
  const long target = failAt.load();
  if (target != 0 && count == target) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + HeaderBytes));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  live.fetch_add(1);
  return block + HeaderBytes;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - HeaderBytes;
  const std::size_t size = *reinterpret_cast<std::size_t*>(block);
  if (checkWipes.load()) {
    const auto* bytes = static_cast<const unsigned char*>(pointer);
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] != 0) {
        unwiped.fetch_add(1);
        break;
      }
    }
  }
  live.fetch_sub(1);
  std::free(block);
}

}  // namespace

void HeapWatch::FailAt(long nth) noexcept { failAt.store(nth == 0 ? 0 : allocations.load() + nth); }
long HeapWatch::Allocations() noexcept { return allocations.load(); }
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

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

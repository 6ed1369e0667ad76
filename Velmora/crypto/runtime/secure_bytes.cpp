// Wiping and the heap blocks of wiped buffers. Wipe is the library's own, stores the compiler
// cannot remove as dead: nothing of another library (a host's own function of a well-known
// name) can take its place. (Not the only wipe in the library: the AES-NI engine clears the
// schedule it builds with vector stores kept by a compiler barrier; see aes_ni.cpp's
// WipeRounds.)
#include "crypto/runtime/secure_bytes.h"

#include <cstring>
#include <new>

namespace velmora {

// The barrier after the stores takes the region's address and says it reads memory: the
// compiler (and a link-time optimiser) must assume the zeros are looked at, so it cannot drop
// them as dead stores, even in a block that is freed right after.
void Wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// A nothrow_t of its own rather than std::nothrow, an object of the C++ run time that the
// Windows DLL does not link.
void* AllocateBlock(std::size_t size) noexcept { return ::operator new (size, std::nothrow_t{}); }

void WipeAndFreeBlock(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  Wipe(block, size);
  ::operator delete(block);
}

bool Text::Reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  auto* grown = static_cast<std::uint8_t*>(AllocateBlock(capacity));
  if (grown == nullptr) return false;
  if (size_ != 0) std::memcpy(grown, data_, size_);
  WipeAndFreeBlock(data_, capacity_);
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool Text::Resize(std::size_t size) noexcept {
  if (size > capacity_ && !Reserve(size)) return false;
  if (size < size_) Wipe(data_ + size, size_ - size);
  size_ = size;
  return true;
}

bool Text::Append(std::string_view bytes) noexcept {
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<std::size_t>(-1) - size_) return false;
  const std::size_t size = size_ + bytes.size();
  if (size > capacity_ && !Reserve(size < 2 * capacity_ ? 2 * capacity_ : size)) return false;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = size;
  return true;
}

}  // namespace velmora

// Wiping and the heap blocks of wiped buffers. Wipe goes through OpenSSL's guaranteed form,
// which the compiler cannot remove as a dead store. (Not the only wipe in the library: the
// AES-NI engine clears the schedule it builds with vector stores kept by a compiler barrier;
// see aes_ni.cpp's WipeRounds.)
#include "crypto/secure_bytes.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

namespace velmora {

void Wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

// Not inlined, so that its region lies below the caller's frame, over the frames of the calls
// the caller made before. The C library's memset, kept by a compiler barrier that claims to
// read the region (BoringSSL's form of a wipe), since OpenSSL's byte-careful cleanse would make
// this the slowest step of a short text's call.
[[gnu::noinline]] void WipeDeadStack() noexcept {
  unsigned char region[DeadStackBytes];
  std::memset(region, 0, sizeof region);
  __asm__ __volatile__("" : : "r"(region) : "memory");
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

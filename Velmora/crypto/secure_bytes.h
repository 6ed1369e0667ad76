// Byte strings whose memory is wiped before it goes back to the heap, so that key material
// and plaintext never linger in freed blocks. Every text the library keeps uses this type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace velmora {

// Wipes a region so the compiler cannot drop the stores (OPENSSL_cleanse underneath).
void Wipe(void* data, std::size_t size) noexcept;

template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  // Elements made without a value are left uninitialised (as for a plain array): the codec
  // writes every byte of its buffers itself, and zero-filling them first would cost as much.
  template <typename U>
  void construct(U* element) noexcept {
    ::new (static_cast<void*>(element)) U;
  }
  template <typename U, typename... Args>
  void construct(U* element, Args&&... args) {
    ::new (static_cast<void*>(element)) U(static_cast<Args&&>(args)...);
  }

  void deallocate(T* block, std::size_t count) noexcept {
    Wipe(block, count * sizeof(T));
    ::operator delete(block);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A growable byte string with an explicit length; no terminator is stored. Text(n) leaves its
// bytes unset; Text(n, 0) zero-fills.
using Text = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline Text MakeText(std::string_view bytes) {
  return Text(bytes.begin(), bytes.end());
}

inline std::string_view View(const Text& text) noexcept {
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace velmora

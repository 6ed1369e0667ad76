// Byte strings whose memory is wiped before it goes back to the heap, so that key material
// and plaintext never linger in freed blocks. Every text the library keeps uses this type.
// Nothing here throws: an allocation that fails is answered with false (or no value) and
// changes nothing, so the library needs no C++ exception support at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// Wipes a region so the compiler cannot drop the stores.
void Wipe(void* data, std::size_t size) noexcept;

// Heap blocks for wiped buffers: nullptr when memory is exhausted. Through the non-throwing
// operator new, so a host or test that replaces the global allocator sees these blocks too.
void* AllocateBlock(std::size_t size) noexcept;
// Wipes size bytes of block, then frees it; nullptr is ignored.
void WipeAndFreeBlock(void* block, std::size_t size) noexcept;

// A growable byte string with an explicit length; no terminator is stored. It owns its block
// alone (it moves, it is never copied) and wipes it whenever the block is given up.
class Text {
 public:
  Text() noexcept = default;
  Text(Text&& other) noexcept { swap(other); }
  Text& operator=(Text&& other) noexcept {
    Text(static_cast<Text&&>(other)).swap(*this);
    return *this;
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { WipeAndFreeBlock(data_, capacity_); }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }

  void swap(Text& other) noexcept {
    Exchange(data_, other.data_);
    Exchange(size_, other.size_);
    Exchange(capacity_, other.capacity_);
  }

  // Room for at least capacity bytes, keeping the content. False: no memory, nothing changed.
  [[nodiscard]] bool Reserve(std::size_t capacity) noexcept;
  // The size set to size bytes; bytes that grow in are left unset, bytes cut off are wiped.
  // False: no memory, nothing changed.
  [[nodiscard]] bool Resize(std::size_t size) noexcept;
  // Bytes added at the end. False: no memory, nothing changed.
  [[nodiscard]] bool Append(std::string_view bytes) noexcept;
  // Empties the text and gives its block back, wiped.
  void WipeAndFree() noexcept { Text().swap(*this); }

 private:
  template <typename T>
  static void Exchange(T& a, T& b) noexcept {
    const T t = a;
    a = b;
    b = t;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A fixed-size array of T on the heap, wiped when it goes: the work buffers of one call.
template <typename T>
class WipedBuffer {
 public:
  // count elements, zero-filled; ok() is false when memory ran out.
  explicit WipedBuffer(std::size_t count) noexcept
      : data_(count <= static_cast<std::size_t>(-1) / sizeof(T) ? static_cast<T*>(AllocateBlock(count * sizeof(T)))
                                                                : nullptr),
        count_(data_ != nullptr ? count : 0) {
    for (std::size_t i = 0; i < count_; ++i) data_[i] = T();
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { WipeAndFreeBlock(data_, count_ * sizeof(T)); }

  bool ok() const noexcept { return data_ != nullptr; }
  T* data() noexcept { return data_; }
  std::size_t size() const noexcept { return count_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }

 private:
  T* data_;
  std::size_t count_;
};

// A text holding a copy of bytes; none when memory ran out.
inline std::optional<Text> MakeText(std::string_view bytes) noexcept {
  Text made;
  if (!made.Append(bytes)) return std::nullopt;
  return made;
}

inline std::string_view View(const Text& text) noexcept {
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace velmora

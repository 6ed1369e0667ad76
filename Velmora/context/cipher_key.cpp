// A key's methods. Each runs its work in a frame of its own and then wipes exactly the stack that
// work used (round keys, blocks of text, the digest's schedule) before it returns, by the
// figures the five functions' calls use (stack_depths.cpp).
#include "context/cipher_key.h"

#include <new>
#include <optional>

#include "context/stack_depths.h"
#include "crypto/codec/text_codec.h"
#include "crypto/runtime/dead_stack_wipe.h"
#include "crypto/runtime/secure_bytes.h"

namespace velmora {

// The round keys need 16-byte alignment, more than a 32-bit heap promises: the key sits at the
// first aligned address of a block with room to spare.
constexpr std::size_t BlockBytes = sizeof(CipherKey) + alignof(CipherKey) - 1;

CipherKey* CipherKey::Create(std::string_view deviceId, std::string_view userText) noexcept {
  void* block = AllocateBlock(BlockBytes);
  if (block == nullptr) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  void* aligned =
      reinterpret_cast<void*>((address + alignof(CipherKey) - 1) & ~(std::uintptr_t{alignof(CipherKey)} - 1));
  auto* key = ::new (aligned) CipherKey();
  key->block_ = block;
  // The depth is chosen before the work. A derivation that ran out of memory stopped at an
  // allocation, perhaps before its frames reached the figure, so it wipes nothing, as the five
  // functions' calls do.
  const std::size_t depth = DeadStackDepth(aes::Active(), KeyCall::Create);
  const bool derived = key->Derive(deviceId, userText);
  WipeDeadStack(derived ? depth : 0);
  if (!derived) {
    Destroy(key);
    return nullptr;
  }
  return key;
}

void CipherKey::Destroy(CipherKey* key) noexcept {
  if (key == nullptr) return;
  void* block = key->block_;
  key->~CipherKey();  // the texts and round keys wipe themselves
  WipeAndFreeBlock(block, BlockBytes);
}

void CipherKey::WipeInPlace() noexcept {
  for (Text* text : {&key_.digestHex, &key_.keyText, &key_.ivText}) Wipe(text->data(), text->capacity());
  Wipe(&key_.roundKeys, sizeof key_.roundKeys);
}

[[gnu::noinline]] bool CipherKey::Derive(std::string_view deviceId, std::string_view userText) noexcept {
  std::optional<DerivedKey> derived = DeriveKey(deviceId, userText);
  if (!derived) return false;
  key_ = static_cast<DerivedKey&&>(*derived);
  return true;
}

void CipherKey::Encode(std::string_view text, char* out) const noexcept {
  const std::size_t depth = DeadStackDepth(aes::Active(), KeyCall::Encode);
  EncodeWork(text, out);
  WipeDeadStack(depth);
}

CipherKey::Decoded CipherKey::Decode(std::string_view hexText, std::uint8_t* stream, bool checkPadding) const noexcept {
  const std::size_t depth = DeadStackDepth(aes::Active(), KeyCall::Decode);
  const Decoded decoded = DecodeWork(hexText, stream, checkPadding);
  WipeDeadStack(depth);
  return decoded;
}

[[gnu::noinline]] void CipherKey::EncodeWork(std::string_view text, char* out) const noexcept {
  EncryptText(key_.roundKeys, text, reinterpret_cast<std::uint8_t*>(out));
}

[[gnu::noinline]] CipherKey::Decoded CipherKey::DecodeWork(std::string_view hexText, std::uint8_t* stream,
                                                           bool checkPadding) const noexcept {
  const std::size_t length = DecryptText(key_.roundKeys, hexText, stream);
  return Decoded{length, checkPadding && HasTextPadding(stream, DecodeBufferLength(hexText.size()), length)};
}

}  // namespace velmora

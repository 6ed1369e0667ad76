// A key a host holds: the key of one device identifier and one user text, derived once and
// never changed after, so any number of threads may encode and decode with it at once. It is
// the key-object counterpart of CipherContext, which keeps one key and one result per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "context/key_derivation.h"

namespace velmora {

class CipherKey {
 public:
  // A key in a heap block of its own that is wiped when it goes, or nullptr when memory ran out.
  // Both texts non-empty.
  static CipherKey* Create(std::string_view deviceId, std::string_view userText) noexcept;
  // Wipes the key's material (digest, key and vector texts, round keys) and frees it; nullptr is
  // ignored.
  static void Destroy(CipherKey* key) noexcept;
  // Wipes the material in place and frees nothing, for process termination, when the heap may
  // be held by a thread the system has killed. The key encodes nonsense afterwards.
  void WipeInPlace() noexcept;

  CipherKey(const CipherKey&) = delete;
  CipherKey& operator=(const CipherKey&) = delete;

  // Writes the CiphertextLength(text.size()) characters of text's ciphertext to out (no
  // terminator); text within MaxEncodeInput, out not overlapping it.
  void Encode(std::string_view text, char* out) const noexcept;

  struct Decoded {
    std::size_t length;  // of the text: the stream's bytes up to its first zero byte
    bool madeByThisKey;  // checked: the stream has the padding this key gives (HasTextPadding)
  };
  // Decrypts hexText (within MaxDecodeInput) into stream, which holds
  // DecodeBufferLength(hexText.size()) bytes and may be the caller's own output. With
  // checkPadding, madeByThisKey says whether the stream is a text and the padding this key writes
  // after it, which for a ciphertext of IsCiphertextForm (the caller's to check, before) means
  // whether this key made it; without, it is false and costs nothing.
  Decoded Decode(std::string_view hexText, std::uint8_t* stream, bool checkPadding) const noexcept;

 private:
  friend struct KeyStackDepthProbe;  // stack_depth_test measures the work and the wipe apart

  CipherKey() noexcept = default;
  ~CipherKey() = default;
  // The work of each call, in a frame of its own below the one that then wipes the stack it used
  // (DeadStackDepth's figures for KeyCall).
  bool Derive(std::string_view deviceId, std::string_view userText) noexcept;
  void EncodeWork(std::string_view text, char* out) const noexcept;
  Decoded DecodeWork(std::string_view hexText, std::uint8_t* stream, bool checkPadding) const noexcept;

  DerivedKey key_;
  void* block_ = nullptr;  // the heap block the key was placed in
};

}  // namespace velmora

// The context's methods: construction and tear-down, the setting of the user text, and the two
// codec calls. A call gathers what can fail in Prepare, which changes nothing when it fails, runs
// the key's codec, which cannot fail, and stores its key and result only in Commit, so a call
// that runs out of memory changes nothing. The key's own calls wipe the stack their work used,
// so the context's frames, which hold no secret, need no wipe of their own.
#include "context/cipher_context.h"

#include <optional>
#include <utility>

#include "crypto/codec/text_codec.h"

namespace velmora {

// A call's new key, if it needs one, and the buffer its result is built in. A key that was not
// committed is destroyed with it.
struct CipherContext::Pending {
  CipherKey* key = nullptr;
  Text result;

  Pending() noexcept = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { CipherKey::Destroy(key); }
};

CipherContext::CipherContext(Text knownDeviceId) noexcept : deviceId(std::move(knownDeviceId)) {}

CipherContext::~CipherContext() {
  // Fields go in reverse order; each one's memory is wiped as it is released.
  decodedText.WipeAndFree();
  encodedText.WipeAndFree();
  CipherKey::Destroy(key);
  key = nullptr;
  deviceId.WipeAndFree();
  userInfo.WipeAndFree();
}

bool CipherContext::SetUserInfo(std::string_view text) noexcept {
  std::optional<Text> replacement = MakeText(text);
  if (!replacement) return false;
  userInfo.swap(*replacement);
  // The old key goes now, not at the next encode or decode, which derives the new one.
  CipherKey::Destroy(key);
  key = nullptr;
  return true;
}

const Text* CipherContext::EncodeText(std::string_view text) noexcept {
  const std::size_t size = CiphertextLength(text.size());
  Pending pending;
  if (!Prepare(pending, encodedText, size)) return nullptr;
  (pending.key != nullptr ? pending.key : key)->Encode(text, reinterpret_cast<char*>(pending.result.data()));
  Commit(pending, encodedText, size);
  return &encodedText;
}

const Text* CipherContext::DecodeText(std::string_view hexText) noexcept {
  Pending pending;
  if (!Prepare(pending, decodedText, DecodeBufferLength(hexText.size()))) return nullptr;
  const CipherKey::Decoded decoded =
      (pending.key != nullptr ? pending.key : key)->Decode(hexText, pending.result.data(), false);
  Commit(pending, decodedText, decoded.length);
  return &decodedText;
}

// Derives a new key if the user text was set since the last one, and allocates a buffer of size
// bytes for the result if the field's own is too small: the only steps of a call that can fail,
// and they change nothing (false: memory ran out). Otherwise the field's buffer is taken (it is
// empty until Commit), so that a call in the steady state allocates nothing.
bool CipherContext::Prepare(Pending& pending, Text& field, std::size_t size) noexcept {
  if (key == nullptr) {
    pending.key = CipherKey::Create(View(deviceId), View(userInfo));
    if (pending.key == nullptr) return false;
  }
  if (field.capacity() < size) return pending.result.Resize(size);
  pending.result.swap(field);
  return pending.result.Resize(size);  // within the capacity: cannot fail
}

// The one step that changes the context after Prepare, and it cannot fail: the new key, if
// there is one, becomes the context's, and the result, cut to length bytes (the bytes cut off are
// wiped), replaces the field. What they replace is wiped when pending is released.
void CipherContext::Commit(Pending& pending, Text& field, std::size_t length) noexcept {
  if (pending.key != nullptr) {
    key = pending.key;
    pending.key = nullptr;
  }
  (void)pending.result.Resize(length);  // never longer than the buffer: cannot fail
  field.swap(pending.result);
}

}  // namespace velmora

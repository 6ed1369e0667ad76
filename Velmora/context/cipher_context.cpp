// The context's methods: construction and tear-down, the setting of the user text, and the two
// codec calls. A call gathers what can fail in Prepare, which changes nothing when it fails, runs
// the codec, which cannot fail, and stores its key and result only in Commit, so a call that
// runs out of memory changes nothing.
#include "context/cipher_context.h"

#include <optional>
#include <utility>

#include "context/key_derivation.h"
#include "context/stack_depths.h"
#include "crypto/dead_stack_wipe.h"
#include "crypto/text_codec.h"

namespace velmora {

// A call's new key, if it needs one, and the buffer its result is built in.
struct CipherContext::Pending {
  // A constructor of its own: with the implicit one, GCC clears the storage of the empty key
  // (over 600 bytes) on every call.
  Pending() noexcept {}

  std::optional<DerivedKey> key;
  Text result;

  // The key the call runs under: the new one, else the stored one.
  const Aes256CbcKey& RoundKeys(const Aes256CbcKey& stored) const noexcept { return key ? key->roundKeys : stored; }
};

CipherContext::CipherContext(Text knownDeviceId) noexcept : deviceId(std::move(knownDeviceId)) {}

CipherContext::~CipherContext() {
  // Fields go in reverse order; each one's memory is wiped as it is released.
  decodedText.WipeAndFree();
  encodedText.WipeAndFree();
  ivText.WipeAndFree();
  keyText.WipeAndFree();
  digestHex.WipeAndFree();
  deviceId.WipeAndFree();
  userInfo.WipeAndFree();
}

bool CipherContext::SetUserInfo(std::string_view text) noexcept {
  std::optional<Text> replacement = MakeText(text);
  if (!replacement) return false;
  userInfo.swap(*replacement);
  // The old key goes now, not at the next encode or decode, which derives the new one.
  digestHex.WipeAndFree();
  keyText.WipeAndFree();
  ivText.WipeAndFree();
  Wipe(&roundKeys, sizeof roundKeys);
  return true;
}

// The depth is chosen before the work: the call derives a key exactly when none is stored. A
// call that ran out of memory stopped at an allocation, perhaps before its frames reached the
// figure, so it wipes nothing: it has computed no key and no text by then, except when the
// allocation that failed came after the digest (key_derivation.cpp).
const Text* CipherContext::EncodeText(std::string_view text) noexcept {
  const std::size_t depth = DeadStackDepth(aes::Active(), true, digestHex.empty());
  const Text* result = Encode(text);
  WipeDeadStack(result != nullptr ? depth : 0);
  return result;
}

const Text* CipherContext::DecodeText(std::string_view hexText) noexcept {
  const std::size_t depth = DeadStackDepth(aes::Active(), false, digestHex.empty());
  const Text* result = Decode(hexText);
  WipeDeadStack(result != nullptr ? depth : 0);
  return result;
}

[[gnu::noinline]] const Text* CipherContext::Encode(std::string_view text) noexcept {
  const std::size_t size = CiphertextLength(text.size());
  Pending pending;
  if (!Prepare(pending, encodedText, size)) return nullptr;
  EncryptText(pending.RoundKeys(roundKeys), text, pending.result.data());
  Commit(pending, encodedText, size);
  return &encodedText;
}

[[gnu::noinline]] const Text* CipherContext::Decode(std::string_view hexText) noexcept {
  Pending pending;
  if (!Prepare(pending, decodedText, DecodeBufferLength(hexText.size()))) return nullptr;
  const std::size_t length = DecryptText(pending.RoundKeys(roundKeys), hexText, pending.result.data());
  Commit(pending, decodedText, length);
  return &decodedText;
}

// Derives a new key if the user text was set since the last one, and allocates a buffer of size
// bytes for the result if the field's own is too small: the only steps of a call that can fail,
// and they change nothing (false: memory ran out). Otherwise the field's buffer is taken (it is
// empty until Commit), so that a call in the steady state allocates nothing.
bool CipherContext::Prepare(Pending& pending, Text& field, std::size_t size) noexcept {
  if (digestHex.empty()) {
    pending.key = DeriveKey(View(deviceId), View(userInfo));
    if (!pending.key) return false;
  }
  if (field.capacity() < size) return pending.result.Resize(size);
  pending.result.swap(field);
  return pending.result.Resize(size);  // within the capacity: cannot fail
}

// The one step that changes the context after Prepare, and it cannot fail: the new key, if
// there is one, replaces the stored one, and the result, cut to length bytes, replaces the
// field. What they replace is wiped when pending is released.
void CipherContext::Commit(Pending& pending, Text& field, std::size_t length) noexcept {
  if (pending.key) {
    digestHex.swap(pending.key->digestHex);
    keyText.swap(pending.key->keyText);
    ivText.swap(pending.key->ivText);
    roundKeys = pending.key->roundKeys;
  }
  (void)pending.result.Resize(length);  // never longer than the buffer: cannot fail
  field.swap(pending.result);
}

}  // namespace velmora

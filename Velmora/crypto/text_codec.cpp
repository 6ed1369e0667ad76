// The codec: the context's EncodeText and DecodeText. Each builds its result aside and stores
// it (with a freshly derived key, if it needed one) only once nothing can fail any more, so a
// call that runs out of memory leaves the context exactly as it was.
#include "crypto/text_codec.h"

#include <cstring>
#include <optional>

#include "context/cipher_context.h"
#include "context/key_derivation.h"
#include "crypto/aes256_cbc.h"
#include "crypto/hex_armour.h"

namespace velmora {
namespace {

// The key for this call: the stored one, or a new one when the user text changed.
class CallKey {
 public:
  explicit CallKey(const CipherContext& context) {
    if (context.digestHex.empty()) fresh_.emplace(DeriveKey(context));
  }
  const Aes256CbcKey& Get(const CipherContext& context) const noexcept {
    return fresh_ ? fresh_->roundKeys : context.roundKeys;
  }
  void StoreIn(CipherContext& context) noexcept {
    if (fresh_) StoreKey(context, std::move(*fresh_));
  }

 private:
  std::optional<DerivedKey> fresh_;
};

// The buffer a result of size bytes is built in. The field's own buffer is reused when it is
// large enough, so that a call in the steady state allocates nothing; otherwise a new one is
// allocated in spare (the only step that can fail, and it comes before anything is changed).
// Bytes that a shorter result leaves behind are wiped.
Text& ResultBuffer(Text& field, Text& spare, std::size_t size) {
  if (field.capacity() < size) {
    spare = Text(size);
    return spare;
  }
  if (size < field.size()) Wipe(field.data() + size, field.size() - size);
  field.resize(size);
  return field;
}

// Puts a result built in spare in place of the field; the field's old buffer is wiped on release.
void StoreResult(Text& field, Text& spare, Text& result, std::size_t size) noexcept {
  if (size < result.size()) Wipe(result.data() + size, result.size() - size);
  result.resize(size);
  if (&result == &spare) field.swap(spare);
}

}  // namespace

const Text& CipherContext::EncodeText(std::string_view text) {
  CallKey key(*this);
  const std::size_t padded = PaddedLength(text.size());
  Text spare;
  Text& result = ResultBuffer(encodedText, spare, 2 * padded);
  EncryptCbcToHex(key.Get(*this), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), padded,
                  reinterpret_cast<char*>(result.data()));

  key.StoreIn(*this);
  StoreResult(encodedText, spare, result, 2 * padded);
  return encodedText;
}

const Text& CipherContext::DecodeText(std::string_view hexText) {
  CallKey key(*this);
  const std::size_t bytes = (hexText.size() + 1) / 2;
  // A final partial block is completed with zero bytes before it is decrypted.
  const std::size_t blocks = (bytes + 15) / 16 * 16;
  Text spare;
  Text& result = ResultBuffer(decodedText, spare, blocks);
  std::size_t length = 0;
  if (blocks != 0) {
    ReadHex(hexText.data(), hexText.size(), result.data());
    std::memset(result.data() + bytes, 0, blocks - bytes);
    DecryptCbc(key.Get(*this), result.data(), blocks);
    // Nothing is checked: a wrong key or damaged text gives whatever bytes come out, cut at
    // the first zero byte.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(result.data(), 0, blocks));
    length = end != nullptr ? static_cast<std::size_t>(end - result.data()) : blocks;
  }

  key.StoreIn(*this);
  StoreResult(decodedText, spare, result, length);
  return decodedText;
}

}  // namespace velmora

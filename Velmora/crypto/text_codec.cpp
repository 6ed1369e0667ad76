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

}  // namespace

const Text& CipherContext::EncodeText(std::string_view text) {
  CallKey key(*this);
  const std::size_t padded = PaddedLength(text.size());
  // One buffer serves the whole call: the zero-padded text is encrypted in its second half,
  // then expanded into hexadecimal from the start, which never overtakes the bytes still to read.
  Text result(2 * padded, 0);
  std::uint8_t* blocks = result.data() + padded;
  std::memcpy(blocks, text.data(), text.size());
  EncryptCbc(key.Get(*this), blocks, padded);
  WriteHex(blocks, padded, reinterpret_cast<char*>(result.data()));

  key.StoreIn(*this);
  encodedText.swap(result);
  return encodedText;
}

const Text& CipherContext::DecodeText(std::string_view hexText) {
  CallKey key(*this);
  const std::size_t bytes = (hexText.size() + 1) / 2;
  // A final partial block is completed with zero bytes before it is decrypted.
  Text result((bytes + 15) / 16 * 16, 0);
  ReadHex(hexText.data(), hexText.size(), result.data());
  DecryptCbc(key.Get(*this), result.data(), result.size());
  // Nothing is checked: a wrong key or damaged text gives whatever bytes come out, cut at the
  // first zero byte.
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(result.data(), 0, result.size()));
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - result.data()) : result.size();
  Wipe(result.data() + length, result.size() - length);
  result.resize(length);

  key.StoreIn(*this);
  decodedText.swap(result);
  return decodedText;
}

}  // namespace velmora

// Any bytes as the ciphertext of a key's strict decode, beside the lenient one: strict takes
// exactly what this key's encoder gives back (it re-encodes what it took and compares), lenient
// agrees with it wherever strict takes, and neither writes past the exact-size buffer.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Velmora.h"
#include "crypto/codec/text_codec.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VelmoraKey* key = [] {
    VelmoraKey* made = nullptr;
    Require(KVX_CreateKey(&made, "fuzzing user", 12) == VELMORA_RESULT_OK);
    return made;
  }();
  // A ciphertext of the key's own, damaged at the input's wish, is as likely as random bytes.
  std::string hex(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == 'K') {
    char made[VELMORA_MAX_DECODE_INPUT + 1];
    size_t length = 0;
    const std::string text = hex.substr(1, std::min<std::size_t>(hex.size() - 1, 64));
    if (KVX_EncodeWithKey(key, text.data(), text.size(), made, sizeof made, &length) == VELMORA_RESULT_OK) {
      hex.assign(made, length - 1);
    }
  }
  size_t needed = 0;
  const int strict = KVX_DecodeWithKey(key, hex.data(), hex.size(), VELMORA_DECODE_STRICT, nullptr, 0, &needed);
  if (strict != VELMORA_RESULT_TOO_SMALL) {
    Require(strict == VELMORA_RESULT_NOT_CIPHERTEXT || strict == VELMORA_RESULT_ZERO_BYTE ||
            strict == VELMORA_RESULT_REFUSED);
    return 0;
  }
  std::vector<char> text(needed);
  size_t length = 0;
  Require(KVX_DecodeWithKey(key, hex.data(), hex.size(), VELMORA_DECODE_STRICT, text.data(), text.size(), &length) ==
          VELMORA_RESULT_OK);
  Require(length == needed && text[length - 1] == '\0');
  std::vector<char> lenient(needed);
  Require(KVX_DecodeWithKey(key, hex.data(), hex.size(), VELMORA_DECODE_LENIENT, lenient.data(), lenient.size(),
                            &length) == VELMORA_RESULT_OK);
  Require(std::memcmp(lenient.data(), text.data(), needed) == 0);
  // What strict took is what the key makes of that text, up to the case of the digits.
  std::vector<char> again(hex.size() + 1);
  Require(KVX_EncodeWithKey(key, text.data(), needed - 1, again.data(), again.size(), &length) == VELMORA_RESULT_OK);
  Require(length == hex.size() + 1);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const char given = hex[i] >= 'a' && hex[i] <= 'f' ? static_cast<char>(hex[i] - 'a' + 'A') : hex[i];
    Require(given == again[i]);
  }
  return 0;
}

// Any text without a zero byte, under any user text, through the exported functions: a text
// within the limit comes back from its ciphertext unchanged, a longer one is refused, and both
// getters write exactly the reported lengths.
#include <cctype>
#include <string>

#include "Velmora.h"
#include "fuzz_input.h"

using velmora::fuzzing::CopyResult;
using velmora::fuzzing::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = velmora::fuzzing::Split(data, size);
  Require(KVX_SetUserInfo(texts.user.empty() ? "fuzz" : texts.user.c_str()) == VELMORA_RESULT_OK,
          "a user text was refused");

  int length = -1;
  const int result = KVX_EncodeAESCBC(&length, texts.text.c_str());
  if (texts.text.size() > VELMORA_MAX_ENCODE_INPUT) {
    Require(result == VELMORA_RESULT_REFUSED && length == -1, "an over-long text was not refused cleanly");
    return 0;
  }
  Require(result == VELMORA_RESULT_OK, "a text within the limit was not encoded");
  const std::string cipher = CopyResult(KVX_GetEncodedData, length);
  Require(cipher.size() % 32 == 0 && cipher.size() >= 2 * texts.text.size(), "the ciphertext has the wrong length");
  for (char c : cipher) {
    Require(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)),
            "the ciphertext is not upper-case hexadecimal");
  }

  Require(KVX_DecodeAESCBC(&length, cipher.c_str()) == VELMORA_RESULT_OK, "a ciphertext of ours was not decoded");
  Require(CopyResult(KVX_GetDecodedData, length) == texts.text, "the text did not come back unchanged");
  return 0;
}

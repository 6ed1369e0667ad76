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
  int length = velmora::fuzzing::CallUnderUser(texts, KVX_EncodeAESCBC, VELMORA_MAX_ENCODE_INPUT);
  if (length == 0) return 0;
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

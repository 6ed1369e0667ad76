// Any bytes as the ciphertext, under any user text, through the exported functions: the call
// succeeds or refuses by length, and the getter writes exactly the reported length (the buffer
// has no byte more, so the sanitizer sees any write past it).
#include "Velmora.h"
#include "fuzz_input.h"

using velmora::fuzzing::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = velmora::fuzzing::Split(data, size);
  Require(KVX_SetUserInfo(texts.user.empty() ? "fuzz" : texts.user.c_str()) == VELMORA_RESULT_OK,
          "a user text was refused");

  int length = -1;
  const int result = KVX_DecodeAESCBC(&length, texts.text.c_str());
  if (texts.text.size() > VELMORA_MAX_DECODE_INPUT) {
    Require(result == VELMORA_RESULT_REFUSED && length == -1, "an over-long ciphertext was not refused cleanly");
    return 0;
  }
  Require(result == VELMORA_RESULT_OK, "a ciphertext within the limit was not decoded");
  // Each pair of characters gives a byte, and a last partial block is completed to 16 bytes.
  const std::size_t blocks = ((texts.text.size() + 1) / 2 + 15) / 16 * 16;
  Require(length >= 1 && static_cast<std::size_t>(length) <= blocks + 1, "the reported length is out of range");

  velmora::fuzzing::CopyResult(KVX_GetDecodedData, length);
  return 0;
}

// Any bytes as the ciphertext, under any user text, through the exported functions: the call
// succeeds or refuses by length, and the getter writes exactly the reported length (the buffer
// has no byte more, so the sanitizer sees any write past it).
#include "Velmora.h"
#include "crypto/codec/text_codec.h"
#include "fuzz_input.h"

using velmora::fuzzing::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = velmora::fuzzing::Split(data, size);
  const int length = velmora::fuzzing::CallUnderUser(texts, KVX_DecodeAESCBC, VELMORA_MAX_DECODE_INPUT);
  if (length == 0) return 0;
  Require(static_cast<std::size_t>(length) <= velmora::DecodeBufferLength(texts.text.size()) + 1,
          "the reported length is out of range");

  velmora::fuzzing::CopyResult(KVX_GetDecodedData, length);
  return 0;
}

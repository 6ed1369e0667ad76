// The ciphertext text format and its limits. A text of n bytes becomes AES-256-CBC over the
// text and at least one zero byte, zero-padded to whole blocks, armoured as upper-case hex.
#pragma once

#include <cstddef>

namespace velmora {

// Bytes of the padded block stream for a text of textBytes bytes: always one zero byte more.
constexpr std::size_t PaddedLength(std::size_t textBytes) { return 16 * (textBytes / 16 + 1); }
// Characters of the ciphertext of a text of textBytes bytes.
constexpr std::size_t CiphertextLength(std::size_t textBytes) { return 2 * PaddedLength(textBytes); }

inline constexpr std::size_t MaxEncodeInput = 4096;
// The ciphertext of the longest text that can be encrypted must decrypt again.
inline constexpr std::size_t MaxDecodeInput = CiphertextLength(MaxEncodeInput);
static_assert(MaxDecodeInput == 8224);

}  // namespace velmora

// The ciphertext text format, its limits and the codec. A text of n bytes becomes AES-256-CBC
// over the text and at least one zero byte, zero-padded to whole blocks, armoured as upper-case
// hex. The codec is two functions over a key, an input and an output buffer the caller owns;
// they allocate nothing and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/aes/aes256_cbc.h"

namespace velmora {

// Bytes of the padded block stream for a text of textBytes bytes: always one zero byte more.
constexpr std::size_t PaddedLength(std::size_t textBytes) { return AesBlockBytes * (textBytes / AesBlockBytes + 1); }
// Characters of the ciphertext of a text of textBytes bytes.
constexpr std::size_t CiphertextLength(std::size_t textBytes) { return 2 * PaddedLength(textBytes); }
// Bytes a ciphertext of hexLength characters decrypts into: a byte for every started pair of
// characters, completed with zero bytes to whole blocks. The text is at most this long.
constexpr std::size_t DecodeBufferLength(std::size_t hexLength) {
  return ((hexLength + 1) / 2 + AesBlockBytes - 1) / AesBlockBytes * AesBlockBytes;
}

inline constexpr std::size_t MaxEncodeInput = 4096;
// The ciphertext of the longest text that can be encrypted must decrypt again.
inline constexpr std::size_t MaxDecodeInput = CiphertextLength(MaxEncodeInput);
static_assert(MaxDecodeInput == 8224);

// Writes the CiphertextLength(text.size()) characters of the ciphertext of text to out (no
// terminator).
void EncryptText(const Aes256CbcKey& key, std::string_view text, std::uint8_t* out) noexcept;

// Decrypts hexText into out, which holds DecodeBufferLength(hexText.size()) bytes, and returns
// the length of the text: the bytes up to the first zero byte. Nothing is checked, so a wrong
// key or a damaged ciphertext gives whatever bytes come out; out's bytes past the text are
// not cleared.
std::size_t DecryptText(const Aes256CbcKey& key, std::string_view hexText, std::uint8_t* out) noexcept;

// The strict reading of a ciphertext, the one the command line and a key's strict decode share.
// First its form: at least one block, and whole blocks of 32 hexadecimal digits in either case.
// The text is public, so this may branch on it.
bool IsCiphertextForm(std::string_view hexText) noexcept;
// Then its content: whether the decrypted stream (blocks bytes) is a text of length bytes (its
// first zero byte at length) followed by exactly the zero padding EncryptText writes after it,
// and the text within MaxEncodeInput. Since encryption is deterministic, that holds exactly when
// the ciphertext is the one this key makes of the text, which under another key is almost never
// the case. Computed without a branch or an index on the stream's bytes (only on length).
bool HasTextPadding(const std::uint8_t* stream, std::size_t blocks, std::size_t length) noexcept;

}  // namespace velmora

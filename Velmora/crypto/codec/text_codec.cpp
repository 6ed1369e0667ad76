// The codec: a text to its ciphertext and back, in a buffer the caller provides.
#include "crypto/codec/text_codec.h"

#include <cstring>

#include "crypto/codec/hex_armour.h"
#include "crypto/codec/zero_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

void EncryptText(const Aes256CbcKey& key, std::string_view text, std::uint8_t* out) noexcept {
  const std::size_t padded = PaddedLength(text.size());
  // Encrypted from where the text is, each block armoured as it leaves the cipher where the path
  // can; the padding's zero bytes are added on the way.
  EncryptCbcToHex(key, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), padded,
                  reinterpret_cast<char*>(out));
}

std::size_t DecryptText(const Aes256CbcKey& key, std::string_view hexText, std::uint8_t* out) noexcept {
  const std::size_t bytes = (hexText.size() + 1) / 2;
  // A final partial block is completed with zero bytes before it is decrypted.
  const std::size_t blocks = DecodeBufferLength(hexText.size());
  if (blocks == 0) return 0;
  ReadHex(hexText.data(), hexText.size(), out);
  std::memset(out + bytes, 0, blocks - bytes);
  DecryptCbc(key, out, blocks);
  // Nothing is checked: a wrong key or damaged text gives whatever bytes come out, cut at the
  // first zero byte.
  return FirstZero(out, blocks);
}

namespace {

#if !defined(__SSE2__)
// Whether every byte of a word is a hexadecimal digit in either case, as a word with bit 7 set
// in each byte that is not one. Of a byte below 0x80, adding 0x80 - bound sets its bit 7 exactly
// when it is at least bound, and carries into no other byte.
std::uintptr_t NotHexDigits(std::uintptr_t word) noexcept {
  constexpr std::uintptr_t Ones = ~std::uintptr_t{0} / 0xff;
  constexpr std::uintptr_t Highs = Ones << 7;
  const std::uintptr_t low = word & ~Highs;
  const std::uintptr_t decimal = (low + Ones * (0x80 - '0')) & ~(low + Ones * (0x80 - '9' - 1));
  const std::uintptr_t folded = low | Ones * 0x20;  // 'A'-'F' onto 'a'-'f', digits as they are
  const std::uintptr_t letter = (folded + Ones * (0x80 - 'a')) & ~(folded + Ones * (0x80 - 'f' - 1));
  return ~((decimal | letter) & ~word) & Highs;
}
#endif

// Sixteen bytes of 0 then sixteen of 0xff: a mask for the bytes of a block from any place on.
constexpr std::uint8_t PaddingMasks[2 * AesBlockBytes] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

}  // namespace

bool IsCiphertextForm(std::string_view hexText) noexcept {
  if (hexText.empty() || hexText.size() % (2 * AesBlockBytes) != 0) return false;
    // Ciphertext is public, so an early exit would be allowed; a loop without one lets more of the
    // text go in a step, and this check was most of a strict decode's time.
#if defined(__SSE2__)
  // Sixteen characters a step (whole blocks are whole steps): a character is a digit when it is
  // at most 9 above '0', a letter when, with bit 5 set ('A'-'F' onto 'a'-'f'), at most 5 above
  // 'a', as bytes without sign. The compiler's own vector form of the word loop below took 10 ns
  // for a 16-byte text's 64 characters.
  __m128i digits = _mm_set1_epi8(-1);
  for (std::size_t i = 0; i < hexText.size(); i += 16) {
    const __m128i characters = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hexText.data() + i));
    const __m128i decimal = _mm_sub_epi8(characters, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(characters, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isDecimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    digits = _mm_and_si128(digits, _mm_or_si128(isDecimal, isLetter));
  }
  return _mm_movemask_epi8(digits) == 0xffff;
#else
  // A word of characters a step; whole blocks are a whole number of words.
  std::uintptr_t notDigit = 0;
  for (std::size_t i = 0; i < hexText.size(); i += sizeof(std::uintptr_t)) {
    std::uintptr_t word;
    std::memcpy(&word, hexText.data() + i, sizeof word);
    notDigit |= NotHexDigits(word);
  }
  return notDigit == 0;
#endif
}

bool HasTextPadding(const std::uint8_t* stream, std::size_t blocks, std::size_t length) noexcept {
  // Where the first zero byte is and how long the stream is are public (the text's length is
  // the result), and so is whether they fit a padding; the bytes after the text are not, so
  // they are gathered with | and tested once, never one by one. Only they can break a padding.
  if (length > MaxEncodeInput || PaddedLength(length) != blocks) return false;
  // A padding is 1 to 16 bytes, so it lies in the last block: that block's bytes from the first
  // zero on, picked by the 16 of PaddingMasks that start at length's place in it (an index on
  // length alone), in one run of 16 that the compiler does in a vector step.
  const std::uint8_t* last = stream + blocks - AesBlockBytes;
  const std::uint8_t* mask = PaddingMasks + AesBlockBytes - (length - (blocks - AesBlockBytes));
  unsigned tail = 0;
  for (std::size_t i = 0; i < AesBlockBytes; ++i) tail |= last[i] & mask[i];
  return tail == 0;
}

}  // namespace velmora

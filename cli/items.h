// One item of work: a text to encrypt, a ciphertext to decrypt, or a ciphertext to re-encrypt,
// and the checks that tell a ciphertext from anything else. Every call into the library's core
// is made through this file, so the commands and the tests see one small surface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "context/cipher_key.h"
#include "crypto/text_codec.h"

namespace velmora::cli {

inline constexpr std::size_t MaxText = velmora::MaxEncodeInput;
inline constexpr std::size_t MaxCiphertext = velmora::MaxDecodeInput;

// This machine's identifier, fetched and converted as the shared library does it; empty when
// the device identity library gives none.
std::string ThisMachineId();

#if defined(_WIN32)
// An identifier typed as UTF-16, converted as the library converts the one it fetches.
std::string ConvertId(std::u16string_view units);
#endif

// The key of one device identifier and one user text, both non-empty.
// The library's own key object, so that the strict rule here is the one a key's strict decode
// applies.
class Key {
 public:
  Key(std::string_view deviceId, std::string_view user);
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // A text of at most MaxText bytes.
  std::string Encode(std::string_view text);
  // The library's rule: any characters of at most MaxCiphertext, read two at a time, and the
  // text up to its first zero byte. With madeByThisKey, whether the ciphertext is one this key
  // makes (velmora::HasTextPadding).
  std::string Decode(std::string_view hex, bool* madeByThisKey = nullptr);

 private:
  velmora::CipherKey* key_;
};

// Whether bytes holds wanted, without a branch on the bytes: they may be a text to encrypt or a
// decrypted one.
bool Contains(std::string_view bytes, unsigned char wanted);

// A result, or what is wrong with the item.
struct Outcome {
  enum Problem { None, Refused, WrongKey };
  std::string result;
  std::string problem;  // empty: done
  Problem kind = None;
};

// Empty when hex is whole blocks of hexadecimal digits; else what is wrong, and where.
std::string CiphertextProblem(std::string_view hex);

// length is the item's whole length, of which text or hex may hold only the start (enough to
// tell that it is over the limit).
Outcome EncodeItem(Key& key, std::string_view text, std::size_t length);
// Without lenient, refuses what is not a ciphertext and a ciphertext that key did not make.
Outcome DecodeItem(Key& key, std::string_view hex, std::size_t length, bool lenient);
Outcome RekeyItem(Key& from, Key& to, std::string_view hex, std::size_t length, bool lenient);

// How a device identifier given on the command line looks unlike one a machine gives: spaces
// or tabs around it, a carriage return, upper-case letters where this machine's (thisMachine,
// which may be empty) has none. Empty when nothing stands out. Identifiers are used as given;
// this only explains a ciphertext that the key did not make.
std::string DeviceIdHint(std::string_view given, std::string_view thisMachine);

// A decoded text on a line of its own must not hold a line end, nor end in a carriage return.
bool FitsOnALine(std::string_view text);

}  // namespace velmora::cli

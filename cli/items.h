// One item of work: a text to encrypt, a ciphertext to decrypt, or a ciphertext to re-encrypt,
// and the checks that tell a ciphertext from anything else. Every call into the library's core
// is made through this file, so the commands and the tests see one small surface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "context/cipher_key.h"
#include "context/key_calls.h"
#include "crypto/codec/text_codec.h"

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

// The key of one device identifier and one user text, both non-empty: the library's own key
// object, whose calls go through the key core (context/key_calls.h), so that every rule here is
// the one a key's exported calls apply.
class Key {
 public:
  Key(std::string_view deviceId, std::string_view user);
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // The key core's result for a text (VELMORA_RESULT_*), its ciphertext in cipher when done.
  int Encode(std::string_view text, std::string& cipher) const;
  // The key core's result for a ciphertext, strict or lenient, its text in text when done; why a
  // strict decode refused it in refusal, if given. Exhausted memory throws std::bad_alloc.
  int Decode(std::string_view hex, bool strict, std::string& text,
             velmora::key_calls::Refusal* refusal = nullptr) const;
  // The same for what must succeed (tests): std::invalid_argument when it does not.
  std::string Encode(std::string_view text) const;
  std::string Decode(std::string_view hex) const;

 private:
  velmora::CipherKey* key_ = nullptr;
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

// length is the item's whole length, for the messages; text or hex hold the whole item, or of one
// over its limit at least the limit and one byte more, which the key core refuses.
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

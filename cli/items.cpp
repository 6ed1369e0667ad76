// One item of work and the ciphertext checks; see items.h.
#include "items.h"

#include <cstdio>
#include <new>
#include <optional>

#include "library/imported_identity.h"

namespace velmora::cli {

namespace {

// The core answers exhausted memory with a missing result; here it is an exception like any
// other allocation's.
velmora::Text Required(std::optional<velmora::Text> text) {
  // An empty optional stands for exhausted memory in this file, so callers get either a text or an
  // exception and need no check of their own.
  if (!text) throw std::bad_alloc();
  return static_cast<velmora::Text&&>(*text);
}

}  // namespace

std::string ThisMachineId() {
  velmora::ImportedDeviceIdentity identity;
  // The Text that Required returns is a temporary living until the end of this statement. The
  // std::string copies the bytes out of the view before then; a view kept beyond this line would
  // dangle.
  return std::string(velmora::View(Required(velmora::LoadDeviceId(identity))));
}

#if defined(_WIN32)
std::string ConvertId(std::u16string_view units) {
  return std::string(velmora::View(Required(velmora::ConvertDeviceId(units))));
}
#endif

// Key owns the object that Create returns. When the constructor throws, the destructor does not
// run, which is right here, as there is nothing to destroy.
Key::Key(std::string_view deviceId, std::string_view user) : key_(velmora::CipherKey::Create(deviceId, user)) {
  if (key_ == nullptr) throw std::bad_alloc();
}

Key::~Key() { velmora::CipherKey::Destroy(key_); }

std::string Key::Encode(std::string_view text) {
  // The core writes straight into the string's own buffer, so the string must have its full
  // ciphertext length before the call. EncodeItem has checked the limit on the text by then.
  std::string cipher(velmora::CiphertextLength(text.size()), '\0');
  key_->Encode(text, cipher.data());
  return cipher;
}

std::string Key::Decode(std::string_view hex, bool* madeByThisKey) {
  velmora::WipedBuffer<std::uint8_t> stream(velmora::DecodeBufferLength(hex.size()));
  if (!stream.ok()) throw std::bad_alloc();
  // The last argument asks the core for the padding check only when the caller passed somewhere to
  // put the answer; the lenient path passes nothing.
  const velmora::CipherKey::Decoded decoded = key_->Decode(hex, stream.data(), madeByThisKey != nullptr);
  // Both must hold: the input has the form of a ciphertext, and the core found this key's padding.
  // The decoding itself takes any characters, so its answer alone does not cover the form.
  if (madeByThisKey != nullptr) *madeByThisKey = velmora::IsCiphertextForm(hex) && decoded.madeByThisKey;
  return std::string(reinterpret_cast<const char*>(stream.data()), decoded.length);
}

bool Contains(std::string_view bytes, unsigned char wanted) {
  unsigned found = 0;
  // Equal bytes give 0 - 1, which wraps to 0xFFFFFFFF, whose top bit is 1. Unequal ones give 0 to
  // 254, whose top bit is 0: 'A' against a line end is 0x41 ^ 0x0A = 0x4B, less one 0x4A, shifted
  // to 0. The loop has no early exit, so its length depends on the size alone.
  for (const char c : bytes) found |= (static_cast<unsigned>(static_cast<unsigned char>(c) ^ wanted) - 1u) >> 31;
  return found != 0;
}

namespace {

std::string Describe(char c) {
  switch (c) {
    case ' ': return "a space";
    case '\n': return "a line end";
    case '\r': return "a carriage return";
    case '\t': return "a tab";
    default: break;
  }
  // Through unsigned char, a byte from 0x80 up stays positive: 0xE9 fails the printable test and
  // is shown as "byte 0xE9".
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "byte 0x%02X", byte);
  return hex;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

Outcome Refuse(std::string problem, Outcome::Problem kind = Outcome::Refused) { return {{}, std::move(problem), kind}; }

}  // namespace

std::string CiphertextProblem(std::string_view hex) {
  if (hex.empty()) return "no ciphertext: the input is empty";
  // The checks run from the most telling fault to the least: a stray character is named before the
  // digit count is judged, since it would throw that count off.
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (!IsHexDigit(hex[i])) {
      return "not a ciphertext: " + Describe(hex[i]) + " at offset " + std::to_string(i) +
             " is not a hexadecimal digit";
    }
  }
  if (hex.size() % 2 != 0) {
    return "not a ciphertext: " + std::to_string(hex.size()) + " hexadecimal digits, and the last, '" + hex.back() +
           "' at offset " + std::to_string(hex.size() - 1) + ", has no pair";
  }
  if (!velmora::IsCiphertextForm(hex)) {
    // The start of the unfinished block: 40 digits give 40 / 32 * 32 = 32, so the last block
    // starts at offset 32 and has 8 digits. hex[last] is inside the text only when the size is no
    // multiple of 32.
    const std::size_t last = hex.size() / 32 * 32;
    return "not a ciphertext: " + std::to_string(hex.size()) +
           " hexadecimal digits, and a ciphertext is whole blocks of 32: the last block, from '" + hex[last] +
           "' at offset " + std::to_string(last) + ", has " + std::to_string(hex.size() - last) +
           " digits; is it cut short?";
  }
  return {};
}

Outcome EncodeItem(Key& key, std::string_view text, std::size_t length) {
  // Judged by length, not text.size(), because text may be only the start of a longer item. This
  // must come before the encoding, which would otherwise take the cut text for the whole.
  if (length > MaxText) {
    return Refuse("the text is " + std::to_string(length) + " bytes; the limit is " + std::to_string(MaxText) +
                  " bytes");
  }
  if (Contains(text, 0)) return Refuse("the text contains a zero byte, which would end it there");
  return {key.Encode(text), {}};
}

Outcome DecodeItem(Key& key, std::string_view hex, std::size_t length, bool lenient) {
  if (length > MaxCiphertext) {
    return Refuse("the ciphertext is " + std::to_string(length) + " characters; the limit is " +
                  std::to_string(MaxCiphertext) + " characters");
  }
  if (hex.find('\0') != std::string_view::npos)
    return Refuse("the ciphertext contains a zero byte, which would end it there");
  // Lenient skips both the form check and the key check, but not the limit or the zero byte test
  // above.
  if (lenient) return {key.Decode(hex), {}};
  if (std::string problem = CiphertextProblem(hex); !problem.empty()) return Refuse(std::move(problem));
  // The core's strict rule: under another key the text almost never comes out followed by
  // exactly the padding this key writes.
  bool madeByThisKey = false;
  // The text is decoded before it is known whether the key fits; it is handed on only when the
  // flag comes back true.
  std::string text = key.Decode(hex, &madeByThisKey);
  if (!madeByThisKey) {
    return Refuse("the ciphertext was not made under this device identifier and user text (or it is damaged)",
                  Outcome::WrongKey);
  }
  return {std::move(text), {}};
}

Outcome RekeyItem(Key& from, Key& to, std::string_view hex, std::size_t length, bool lenient) {
  Outcome decoded = DecodeItem(from, hex, length, lenient);
  // Returned unchanged, so a WrongKey kind survives for the caller that counts those. Lenient
  // applies to the decoding only; the new side goes through all of EncodeItem's checks.
  if (!decoded.problem.empty()) return decoded;
  return EncodeItem(to, decoded.result, decoded.result.size());
}

std::string DeviceIdHint(std::string_view given, std::string_view thisMachine) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto upper = [](std::string_view id) {
    for (const char c : id) {
      if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
  };
  std::string how;
  const auto add = [&how](const char* part) { how += (how.empty() ? "" : ", ") + std::string(part); };
  if (!given.empty() && (blank(given.front()) || blank(given.back()))) add("a space or tab at an end");
  if (given.find('\r') != std::string_view::npos) add("a carriage return (pasted from a Windows file?)");
  // With no identifier for this machine, upper(thisMachine) is false, so capitals are still
  // reported, in words that claim no comparison.
  if (upper(given) && !upper(thisMachine)) {
    add(thisMachine.empty() ? "upper-case letters" : "upper-case letters, where this machine's has none");
  }
  if (how.empty()) return {};
  return "the device identifier given has " + how +
         "; identifiers are taken byte for byte as given, so it may not be the one meant";
}

bool FitsOnALine(std::string_view text) {
  // The empty test must come first: size() - 1 would wrap around for an empty text, and substr
  // would throw.
  const bool endsInReturn = !text.empty() && Contains(text.substr(text.size() - 1), '\r');
  return !Contains(text, '\n') && !endsInReturn;
}

}  // namespace velmora::cli

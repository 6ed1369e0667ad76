// One item of work and the ciphertext checks; see items.h.
#include "items.h"

#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>

#include "Velmora.h"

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

Key::Key(std::string_view deviceId, std::string_view user) {
  const int result = velmora::key_calls::Create(deviceId, user.data(), user.size(), &key_);
  if (result == VELMORA_RESULT_NO_MEMORY) throw std::bad_alloc();
  if (result != VELMORA_RESULT_OK) throw std::invalid_argument("a key needs a device identifier and a user text");
}

Key::~Key() { velmora::CipherKey::Destroy(key_); }

int Key::Encode(std::string_view text, std::string& cipher) const {
  std::size_t length = 0;
  cipher.assign(velmora::CiphertextLength(text.size()) + 1, '\0');
  const int result = velmora::key_calls::Encode(*key_, text.data(), text.size(), cipher.data(), cipher.size(), &length);
  cipher.resize(result == VELMORA_RESULT_OK ? length - 1 : 0);
  return result;
}

std::string Key::Encode(std::string_view text) const {
  std::string cipher;
  if (const int result = Encode(text, cipher); result != VELMORA_RESULT_OK) {
    throw std::invalid_argument("not a text to encrypt (result " + std::to_string(result) + ")");
  }
  return cipher;
}

int Key::Decode(std::string_view hex, bool strict, std::string& text, velmora::key_calls::Refusal* refusal) const {
  // The whole stream and its terminator: the decode runs in this wiped buffer.
  velmora::WipedBuffer<char> stream(velmora::DecodeBufferLength(hex.size()) + 1);
  if (!stream.ok()) throw std::bad_alloc();
  std::size_t length = 0;
  const int result = velmora::key_calls::Decode(*key_, hex.data(), hex.size(), strict ? VELMORA_DECODE_STRICT : 0,
                                                stream.data(), stream.size(), &length, refusal);
  if (result == VELMORA_RESULT_NO_MEMORY) throw std::bad_alloc();
  text.assign(result == VELMORA_RESULT_OK ? std::string_view(stream.data(), length - 1) : std::string_view());
  return result;
}

std::string Key::Decode(std::string_view hex) const {
  std::string text;
  if (const int result = Decode(hex, false, text); result != VELMORA_RESULT_OK) {
    throw std::invalid_argument("not a ciphertext to decrypt (result " + std::to_string(result) + ")");
  }
  return text;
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

Outcome Refuse(std::string problem, Outcome::Problem kind = Outcome::Refused) { return {{}, std::move(problem), kind}; }

}  // namespace

std::string CiphertextProblem(std::string_view hex) {
  using Reason = velmora::key_calls::Refusal::Reason;
  const velmora::key_calls::Refusal refusal = velmora::key_calls::FormRefusal(hex);
  switch (refusal.reason) {
    case Reason::None:
    case Reason::NotThisKey: return {};
    case Reason::Empty: return "no ciphertext: the input is empty";
    case Reason::NotHexDigit:
      return "not a ciphertext: " + Describe(hex[refusal.offset]) + " at offset " + std::to_string(refusal.offset) +
             " is not a hexadecimal digit";
    case Reason::PartialBlock: break;
  }
  if (hex.size() % 2 != 0) {
    return "not a ciphertext: " + std::to_string(hex.size()) + " hexadecimal digits, and the last, '" + hex.back() +
           "' at offset " + std::to_string(hex.size() - 1) + ", has no pair";
  }
  return "not a ciphertext: " + std::to_string(hex.size()) +
         " hexadecimal digits, and a ciphertext is whole blocks of 32: the last block, from '" + hex[refusal.offset] +
         "' at offset " + std::to_string(refusal.offset) + ", has " + std::to_string(hex.size() - refusal.offset) +
         " digits; is it cut short?";
}

// The key core refuses; the command line says why, in the units the item came in. length is the
// item's whole length, of which text or hex may hold only the start.
Outcome EncodeItem(Key& key, std::string_view text, std::size_t length) {
  std::string cipher;
  switch (key.Encode(text, cipher)) {
    case VELMORA_RESULT_OK: return {std::move(cipher), {}};
    case VELMORA_RESULT_ZERO_BYTE: return Refuse("the text contains a zero byte, which would end it there");
    default:
      return Refuse("the text is " + std::to_string(length) + " bytes; the limit is " + std::to_string(MaxText) +
                    " bytes");
  }
}

Outcome DecodeItem(Key& key, std::string_view hex, std::size_t length, bool lenient) {
  std::string text;
  switch (key.Decode(hex, !lenient, text)) {
    case VELMORA_RESULT_OK: return {std::move(text), {}};
    case VELMORA_RESULT_ZERO_BYTE: return Refuse("the ciphertext contains a zero byte, which would end it there");
    case VELMORA_RESULT_NOT_CIPHERTEXT:
      if (std::string problem = CiphertextProblem(hex); !problem.empty()) return Refuse(std::move(problem));
      // Under another key the text almost never comes out followed by exactly the padding this
      // key writes.
      return Refuse("the ciphertext was not made under this device identifier and user text (or it is damaged)",
                    Outcome::WrongKey);
    default:
      return Refuse("the ciphertext is " + std::to_string(length) + " characters; the limit is " +
                    std::to_string(MaxCiphertext) + " characters");
  }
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

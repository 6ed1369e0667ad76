// Velmora.hpp: the library for C++17 and C++20 hosts, header-only over Velmora.h. Texts are
// std::string and std::string_view holding UTF-8 bytes (under C++20 also std::u8string_view
// and u8"" literals); a result code other than OK is thrown as the exception of its code.
//
//     const velmora::Key key("alice");                    // one per user text, held as long as needed
//     const std::string ciphertext = key.Encrypt(u8"Grüße");
//     const std::string text = key.Decrypt(ciphertext);   // strict: only what this key makes
//
// A velmora::Key owns one key of the library (KVX_CreateKey): immutable, so any number of
// threads may call one key's Encrypt and Decrypt at once, and any number of keys may live at
// once. The header takes no lock and keeps no state of its own but the one key of the calls of
// 1.0 below, and the library keeps none between a key's calls: two modules of one process (two
// plugins, each with this header) or a host using the five functions beside them never see each
// other's results. Moving a key while another thread uses it is the host's error.
//
// The calls of 1.0 (SetUserText, Encrypt, Decrypt) remain, over one key of this module that
// SetUserText replaces. They are the key's calls on that key, as in the other bindings: Decrypt
// is strict unless given Decoding::Lenient, the only rule of 1.0, by name.
//
// Errors are exceptions, one class for each result code, all derived from velmora::Error (a
// std::system_error whose code() is in velmora::Category(), so `error.code() ==
// velmora::Result::Refused` works); what() says which call refused what. Not std::error_code
// out-parameters: Encrypt and Decrypt return their result by value, which an error code would
// turn into out-parameters or an empty string that a caller can mistake for a text, and every
// failure is one a host cannot continue past on that call (no device identifier, a text over its
// limit, a ciphertext this key did not make, memory gone), not one it branches on in its normal
// flow. The std::error_code is there for hosts that log or compare it.
#ifndef VELMORA_HPP
#define VELMORA_HPP

#include "Velmora.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

// The char8_t overloads: C++20 (or -fchar8_t) with a standard library that has std::u8string.
#if defined(__cpp_char8_t) && defined(__cpp_lib_char8_t)
#define VELMORA_HPP_CHAR8 1
#else
#define VELMORA_HPP_CHAR8 0
#endif

namespace velmora {

// The library's result codes. Codes that a later library may add come through as their value.
enum class Result : int {
  Ok = VELMORA_RESULT_OK,
  NotReady = VELMORA_RESULT_NOT_READY,
  Refused = VELMORA_RESULT_REFUSED,
  OutOfMemory = VELMORA_RESULT_NO_MEMORY,
  TooSmall = VELMORA_RESULT_TOO_SMALL,
  ZeroByte = VELMORA_RESULT_ZERO_BYTE,
  NotCiphertext = VELMORA_RESULT_NOT_CIPHERTEXT,
  NotAKey = VELMORA_RESULT_NOT_A_KEY,
};

// How Key::Decrypt and Decrypt read a ciphertext: Strict takes only what the key makes (whole
// blocks of 32 hexadecimal digits with the padding the key writes) and throws NotCiphertextError
// for anything else; Lenient is the five functions' rule, meaningless bytes for another key's.
enum class Decoding { Strict, Lenient };

inline constexpr std::size_t MaxTextBytes = VELMORA_MAX_ENCODE_INPUT;
inline constexpr std::size_t MaxCiphertextLength = VELMORA_MAX_DECODE_INPUT;

// The version of the library that is loaded, as VELMORA_VERSION_NUMBER spells it (10000 is 1.0.0).
inline int Version() noexcept { return KVX_GetVersion(); }

namespace detail {

class ResultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmora"; }
  // The code in general; an Error's what() adds what was refused.
  std::string message(int code) const override {
    switch (code) {
      case VELMORA_RESULT_OK: return "done";
      case VELMORA_RESULT_NOT_READY:
        return "not ready: no user text set, no device identifier on this machine (`velmora device-id` "
               "prints it), or the library was released at exit";
      case VELMORA_RESULT_REFUSED: return "refused: an empty user text, or an input over its limit";
      case VELMORA_RESULT_NO_MEMORY:
        return "memory ran out inside the library; nothing changed, the call may be tried again";
      case VELMORA_RESULT_TOO_SMALL: return "the output buffer is too small";
      case VELMORA_RESULT_ZERO_BYTE: return "an input holds a zero byte";
      case VELMORA_RESULT_NOT_CIPHERTEXT: return "not a ciphertext of this key";
      case VELMORA_RESULT_NOT_A_KEY: return "not a live key";
      default: return "result " + std::to_string(code) + ", unknown to this header: is the library newer than it?";
    }
  }
};

}  // namespace detail

inline const std::error_category& Category() noexcept {
  static const detail::ResultCategory category;
  return category;
}

inline std::error_code make_error_code(Result result) noexcept {
  return std::error_code(static_cast<int>(result), Category());
}

}  // namespace velmora

namespace std {
template <>
struct is_error_code_enum<velmora::Result> : true_type {};
}  // namespace std

namespace velmora {

// Thrown for every result but OK, as the class of its code below, or as Error itself for a code
// this header does not know; what() starts with the call and what it refused.
class Error : public std::system_error {
 public:
  Error(Result result, const char* what) : std::system_error(make_error_code(result), what) {}
  Error(Result result, const std::string& what) : std::system_error(make_error_code(result), what) {}
  Result result() const noexcept { return static_cast<Result>(code().value()); }
};

// No device identifier on this machine, no user text set (the calls of 1.0), or the library
// was released at exit.
class NotReadyError : public Error {
 public:
  explicit NotReadyError(const std::string& what) : Error(Result::NotReady, what) {}
};
// An empty user text, or a text or ciphertext over its limit (and, in the calls of 1.0, an
// input holding a zero byte, as in 1.0).
class RefusedError : public Error {
 public:
  explicit RefusedError(const std::string& what) : Error(Result::Refused, what) {}
};
class OutOfMemoryError : public Error {
 public:
  explicit OutOfMemoryError(const std::string& what) : Error(Result::OutOfMemory, what) {}
};
// The library asked for more room than it had said it needs: a mismatched library.
class TooSmallError : public Error {
 public:
  explicit TooSmallError(const std::string& what) : Error(Result::TooSmall, what) {}
};
// A key's input holds a zero byte, which would end it on the way back.
class ZeroByteError : public Error {
 public:
  explicit ZeroByteError(const std::string& what) : Error(Result::ZeroByte, what) {}
};
// A strict Decrypt's input is not a ciphertext of this key: not whole blocks of hexadecimal,
// another key's, or damaged.
class NotCiphertextError : public Error {
 public:
  explicit NotCiphertextError(const std::string& what) : Error(Result::NotCiphertext, what) {}
};
// A Key moved from, or one the library no longer holds (released at exit).
class NotAKeyError : public Error {
 public:
  explicit NotAKeyError(const std::string& what) : Error(Result::NotAKey, what) {}
};

namespace detail {

enum class Input { UserText, Text, Ciphertext };

inline const char* NameOf(Input input) noexcept {
  switch (input) {
    case Input::UserText: return "the user text";
    case Input::Text: return "the text";
    case Input::Ciphertext: return "the ciphertext";
  }
  return "the input";
}

// The exception of a code, its message naming the call and what it refused.
[[noreturn]] inline void Throw(int code, const char* call, Input input, std::size_t size) {
  const std::string name = NameOf(input);
  const std::string at = std::string(call) + ": ";
  switch (code) {
    case VELMORA_RESULT_NOT_READY:
      if (input == Input::UserText) {
        throw NotReadyError(at +
                            "no device identifier on this machine to make a key with, or the library was "
                            "released at exit");
      }
      throw NotReadyError(at + "no user text set yet (velmora::SetUserText), or the library was released at exit");
    case VELMORA_RESULT_REFUSED:
      if (input == Input::UserText) throw RefusedError(at + "the user text is empty");
      throw RefusedError(at + name + " is " + std::to_string(size) + (input == Input::Text ? " bytes" : " characters") +
                         ", over the limit of " +
                         std::to_string(input == Input::Text ? MaxTextBytes : MaxCiphertextLength));
    case VELMORA_RESULT_NO_MEMORY: throw OutOfMemoryError(at + "memory ran out; nothing changed");
    case VELMORA_RESULT_TOO_SMALL:
      throw TooSmallError(at + "the library wanted more room than it had said the result needs");
    case VELMORA_RESULT_ZERO_BYTE: throw ZeroByteError(at + name + " holds a zero byte");
    case VELMORA_RESULT_NOT_CIPHERTEXT:
      throw NotCiphertextError(at + "the ciphertext (" + std::to_string(size) +
                               " characters) is not one this key makes: not whole blocks of 32 hexadecimal "
                               "digits, another key's, or damaged (Decoding::Lenient decrypts it anyway)");
    case VELMORA_RESULT_NOT_A_KEY:
      throw NotAKeyError(at + "not a live key: moved from, or released by the library at exit");
    default: throw Error(static_cast<Result>(code), at + "the library answered a result this header does not know");
  }
}

// The calls of 1.0 refused a zero byte themselves, as Refused: they still do.
inline void RefuseZeroByte(std::string_view input, const char* call, Input which) {
  if (input.find('\0') != std::string_view::npos) {
    throw RefusedError(std::string(call) + ": " + NameOf(which) + " holds a zero byte");
  }
}

// Encodes or decodes into result: one call into a buffer of the largest size the result can
// need (its zero byte included), and one more if the library asks for more. Returns the
// library's code.
template <typename Run>
int Produce(std::size_t largest, std::string& result, Run run) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    result.resize(largest);
    std::size_t length = 0;
    const int code = run(&result[0], result.size(), &length);
    if (code == VELMORA_RESULT_OK) {
      result.resize(length > 0 ? length - 1 : 0);
      return code;
    }
    if (code != VELMORA_RESULT_TOO_SMALL || length <= largest) return code;
    largest = length;
  }
  return VELMORA_RESULT_TOO_SMALL;
}

inline int Encode(const VelmoraKey* key, std::string_view text, std::string& ciphertext) {
  // 32 characters for every started 16 bytes: at most twice the text, and one block more.
  const std::size_t limited = text.size() < MaxTextBytes ? text.size() : MaxTextBytes;
  return Produce(2 * limited + 33, ciphertext, [&](char* buffer, std::size_t size, std::size_t* length) {
    return KVX_EncodeWithKey(key, text.data(), text.size(), buffer, size, length);
  });
}

inline int Decode(const VelmoraKey* key, std::string_view ciphertext, Decoding decoding, std::string& text) {
  const std::size_t limited = ciphertext.size() < MaxCiphertextLength ? ciphertext.size() : MaxCiphertextLength;
  const unsigned int flags = decoding == Decoding::Strict ? VELMORA_DECODE_STRICT : VELMORA_DECODE_LENIENT;
  return Produce(limited / 2 + 17, text, [&](char* buffer, std::size_t size, std::size_t* length) {
    return KVX_DecodeWithKey(key, ciphertext.data(), ciphertext.size(), flags, buffer, size, length);
  });
}

#if VELMORA_HPP_CHAR8
inline std::string_view Bytes(std::u8string_view text) noexcept {
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}
inline std::string_view Bytes(const char8_t* text, const char* call, Input input) {
  if (text == nullptr) throw RefusedError(std::string(call) + ": " + NameOf(input) + " is a null pointer");
  return Bytes(std::u8string_view(text));
}
#endif

}  // namespace detail

// A key made from this machine's device identifier and a user text; it gives the ciphertexts
// that the five functions give after KVX_SetUserInfo with the same text. Move-only; its
// material is wiped by the library when it is destroyed (or at exit, if it still lives then).
class Key {
 public:
  // Throws RefusedError (empty), ZeroByteError, NotReadyError (no device identifier) or
  // OutOfMemoryError.
  explicit Key(std::string_view userText) {
    const int code = KVX_CreateKey(&handle_, userText.data(), userText.size());
    if (code != VELMORA_RESULT_OK) detail::Throw(code, "velmora::Key", detail::Input::UserText, userText.size());
  }
#if VELMORA_HPP_CHAR8
  explicit Key(std::u8string_view userText) : Key(detail::Bytes(userText)) {}
  explicit Key(const char8_t* userText) : Key(detail::Bytes(userText, "velmora::Key", detail::Input::UserText)) {}
#endif

  Key(Key&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Key& operator=(Key&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { Release(); }

  // Encrypts a text of up to MaxTextBytes bytes (UTF-8) into upper-case hexadecimal. Throws
  // RefusedError (too long), ZeroByteError, NotAKeyError (moved from) or OutOfMemoryError.
  std::string Encrypt(std::string_view text) const {
    std::string ciphertext;
    const int code = detail::Encode(handle_, text, ciphertext);
    if (code != VELMORA_RESULT_OK) detail::Throw(code, "velmora::Key::Encrypt", detail::Input::Text, text.size());
    return ciphertext;
  }
#if VELMORA_HPP_CHAR8
  std::string Encrypt(std::u8string_view text) const { return Encrypt(detail::Bytes(text)); }
  std::string Encrypt(const char8_t* text) const {
    return Encrypt(detail::Bytes(text, "velmora::Key::Encrypt", detail::Input::Text));
  }
#endif

  // Decrypts a ciphertext (either case) into the text's bytes. Strict by default: a ciphertext
  // this key did not make throws NotCiphertextError. Also RefusedError (too long),
  // ZeroByteError, NotAKeyError or OutOfMemoryError.
  std::string Decrypt(std::string_view ciphertext, Decoding decoding = Decoding::Strict) const {
    std::string text;
    const int code = detail::Decode(handle_, ciphertext, decoding, text);
    if (code != VELMORA_RESULT_OK) {
      detail::Throw(code, "velmora::Key::Decrypt", detail::Input::Ciphertext, ciphertext.size());
    }
    return text;
  }

  // The library's handle, for C code the host calls with it; still owned by this Key.
  const VelmoraKey* Handle() const noexcept { return handle_; }

 private:
  void Release() noexcept {
    if (handle_ != nullptr) static_cast<void>(KVX_DestroyKey(std::exchange(handle_, nullptr)));
  }

  VelmoraKey* handle_ = nullptr;
};

// The calls of 1.0, over one key of this module (of this program; on Windows, of each DLL that
// includes the header). Its pointer is atomic, so SetUserText may replace it while other threads
// encrypt: a call that started with the old key finishes with it.
namespace detail {

inline std::atomic<VelmoraKey*> moduleKey{nullptr};

// Runs produce with the module's key; when another thread replaced (and so destroyed) that key
// in between, once more with the new one.
template <typename Call>
void WithModuleKey(const char* call, Input input, std::size_t size, Call produce) {
  VelmoraKey* key = moduleKey.load(std::memory_order_acquire);
  for (;;) {
    if (key == nullptr) Throw(VELMORA_RESULT_NOT_READY, call, Input::Text, size);
    const int code = produce(key);
    if (code == VELMORA_RESULT_OK) return;
    VelmoraKey* const now = moduleKey.load(std::memory_order_acquire);
    if (code != VELMORA_RESULT_NOT_A_KEY || now == key) Throw(code, call, input, size);
    key = now;
  }
}

}  // namespace detail

// Sets the user text (UTF-8) of the calls below: makes their key, which replaces the previous
// one. On a failure the previous key stays in force. On a machine without a device identifier
// this call throws NotReadyError (in 1.0 the first Encrypt or Decrypt did).
inline void SetUserText(std::string_view userText) {
  detail::RefuseZeroByte(userText, "velmora::SetUserText", detail::Input::UserText);
  VelmoraKey* key = nullptr;
  const int code = KVX_CreateKey(&key, userText.data(), userText.size());
  if (code != VELMORA_RESULT_OK) detail::Throw(code, "velmora::SetUserText", detail::Input::UserText, userText.size());
  VelmoraKey* const previous = detail::moduleKey.exchange(key, std::memory_order_acq_rel);
  if (previous != nullptr) static_cast<void>(KVX_DestroyKey(previous));
}

// Encrypts a text of up to MaxTextBytes bytes (UTF-8) into upper-case hexadecimal.
inline std::string Encrypt(std::string_view text) {
  detail::RefuseZeroByte(text, "velmora::Encrypt", detail::Input::Text);
  std::string ciphertext;
  detail::WithModuleKey("velmora::Encrypt", detail::Input::Text, text.size(),
                        [&](const VelmoraKey* key) { return detail::Encode(key, text, ciphertext); });
  return ciphertext;
}

#if VELMORA_HPP_CHAR8
inline void SetUserText(std::u8string_view userText) { SetUserText(detail::Bytes(userText)); }
inline void SetUserText(const char8_t* userText) {
  SetUserText(detail::Bytes(userText, "velmora::SetUserText", detail::Input::UserText));
}
inline std::string Encrypt(std::u8string_view text) { return Encrypt(detail::Bytes(text)); }
inline std::string Encrypt(const char8_t* text) {
  return Encrypt(detail::Bytes(text, "velmora::Encrypt", detail::Input::Text));
}
#endif

// Decrypts a ciphertext (either case) into the text's bytes, as Key::Decrypt does: strict by
// default, so that "ZZ" or another key's ciphertext throws NotCiphertextError. 1.0 decrypted
// leniently, meaningless bytes for another key's ciphertext: Decoding::Lenient still does.
inline std::string Decrypt(std::string_view ciphertext, Decoding decoding = Decoding::Strict) {
  detail::RefuseZeroByte(ciphertext, "velmora::Decrypt", detail::Input::Ciphertext);
  std::string text;
  detail::WithModuleKey("velmora::Decrypt", detail::Input::Ciphertext, ciphertext.size(),
                        [&](const VelmoraKey* key) { return detail::Decode(key, ciphertext, decoding, text); });
  return text;
}

}  // namespace velmora

#endif  // VELMORA_HPP

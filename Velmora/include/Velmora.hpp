// Velmora.hpp: the library for C++17 hosts, header-only over Velmora.h. Texts are std::string
// and std::string_view holding UTF-8 bytes; each encrypt or decrypt is kept together with its
// getter under a mutex of this header's; a result code other than OK is thrown.
//
//     velmora::SetUserText("alice");
//     const std::string ciphertext = velmora::Encrypt("Grüße");   // this source file in UTF-8
//     const std::string text = velmora::Decrypt(ciphertext);
//
// Errors are exceptions (velmora::Error, a std::system_error whose code() is in
// velmora::Category(), so `error.code() == velmora::Result::Refused` works), not
// std::error_code out-parameters: Encrypt and Decrypt return their result by value, which an
// error code would turn into out-parameters or an empty string that a caller can mistake for
// a text, and every failure is one a host cannot continue past on that call (no user text or
// device identifier, a text over its limit, memory gone), not one it branches on in its
// normal flow. The std::error_code is there for hosts that log or compare it.
//
// The mutexes are inline variables: one pair for the whole program, but one pair per module
// on Windows (each DLL that includes this header has its own), and the library's results are
// process-wide. Threads of different modules that encrypt at once must share one module's
// functions.
#ifndef VELMORA_HPP
#define VELMORA_HPP

#include "Velmora.h"

#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace velmora {

// The library's result codes. Codes that a later library may add come through as their value.
enum class Result : int {
  Ok = VELMORA_RESULT_OK,
  NotReady = VELMORA_RESULT_NOT_READY,
  Refused = VELMORA_RESULT_REFUSED,
  OutOfMemory = VELMORA_RESULT_NO_MEMORY,
};

inline constexpr std::size_t MaxTextBytes = VELMORA_MAX_ENCODE_INPUT;
inline constexpr std::size_t MaxCiphertextLength = VELMORA_MAX_DECODE_INPUT;

namespace detail {

class ResultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmora"; }
  // What happened and what to do about it.
  std::string message(int code) const override {
    switch (code) {
      case VELMORA_RESULT_OK: return "done";
      case VELMORA_RESULT_NOT_READY:
        return "not ready: set a user text first (velmora::SetUserText), and make sure this machine has a "
               "device identifier (`velmora device-id` prints it)";
      case VELMORA_RESULT_REFUSED:
        return "refused: the user text is empty, the text is over 4096 bytes or the ciphertext over 8224 "
               "characters, or the text holds a zero byte";
      case VELMORA_RESULT_NO_MEMORY:
        return "memory ran out inside the library; nothing changed, the call may be tried again";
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

// Thrown for every result but OK; what() names the library function that answered.
class Error : public std::system_error {
 public:
  Error(Result result, const char* call) : std::system_error(make_error_code(result), call) {}
  Result result() const noexcept { return static_cast<Result>(code().value()); }
};

namespace detail {

inline std::mutex encodeMutex;
inline std::mutex decodeMutex;

inline void Check(int result, const char* call) {
  if (result != VELMORA_RESULT_OK) throw Error(static_cast<Result>(result), call);
}

// The library reads up to the first zero byte: a text holding one would be cut there and come
// back shorter, so it is refused here instead.
inline std::string Terminated(std::string_view text, const char* call) {
  if (text.find('\0') != std::string_view::npos) throw Error(Result::Refused, call);
  return std::string(text);
}

// One call that reports a result's length, then its getter, with no other thread's call of the
// same direction in between: the library keeps only the process's last result of each.
inline std::string RunAndGet(std::mutex& mutex, int(VELMORA_CALL* run)(int*, const char*), const char* runName,
                             int(VELMORA_CALL* get)(char*), const char* getName, std::string_view input) {
  const std::string terminated = Terminated(input, runName);
  std::string result;
  int length = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    Check(run(&length, terminated.c_str()), runName);
    // The length counts the terminating zero byte, which std::string keeps beyond its size.
    result.resize(length > 1 ? static_cast<std::size_t>(length) - 1 : 0);
    Check(get(result.data()), getName);
  }
  return result;
}

}  // namespace detail

// Sets the user text (UTF-8) that, with the device identifier, makes the key.
inline void SetUserText(std::string_view userText) {
  detail::Check(KVX_SetUserInfo(detail::Terminated(userText, "KVX_SetUserInfo").c_str()), "KVX_SetUserInfo");
}

// Encrypts a text of up to MaxTextBytes bytes (UTF-8) into upper-case hexadecimal.
inline std::string Encrypt(std::string_view text) {
  return detail::RunAndGet(detail::encodeMutex, KVX_EncodeAESCBC, "KVX_EncodeAESCBC", KVX_GetEncodedData,
                           "KVX_GetEncodedData", text);
}

// Decrypts a ciphertext (either case) into the text's bytes. A ciphertext made under another
// key gives meaningless bytes, not an error.
inline std::string Decrypt(std::string_view ciphertext) {
  return detail::RunAndGet(detail::decodeMutex, KVX_DecodeAESCBC, "KVX_DecodeAESCBC", KVX_GetDecodedData,
                           "KVX_GetDecodedData", ciphertext);
}

}  // namespace velmora

#endif  // VELMORA_HPP

// What the fuzzers share. Splits a fuzzer's input into the texts a host would pass: the first byte gives the length of
// the user text that follows, the rest is the text of the call. Both are cut at their first zero
// byte, as a host's C strings would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Velmora.h"

namespace velmora::fuzzing {

struct HostTexts {
  std::string user;
  std::string text;
};

inline std::string UpToZero(const std::uint8_t* data, std::size_t size) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  return std::string(reinterpret_cast<const char*>(data), end != nullptr ? static_cast<std::size_t>(end - data) : size);
}

inline HostTexts Split(const std::uint8_t* data, std::size_t size) {
  HostTexts texts;
  if (size == 0) return texts;
  const std::size_t userSize = data[0] < size - 1 ? data[0] : size - 1;
  texts.user = UpToZero(data + 1, userSize);
  texts.text = UpToZero(data + 1 + userSize, size - 1 - userSize);
  return texts;
}

// A broken property: report it the way the sanitizers do, so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void Require(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// Sets the user text (a fixed one when the input has none), then makes an encode or decode
// call with the text: a text over limit must be refused and leave the length alone, any other
// must succeed. Returns the reported length, or 0 for a refused text.
inline int CallUnderUser(const HostTexts& texts, int (*call)(int*, const char*), std::size_t limit) {
  Require(KVX_SetUserInfo(texts.user.empty() ? "fuzz" : texts.user.c_str()) == VELMORA_RESULT_OK,
          "a user text was refused");
  int length = -1;
  const int result = call(&length, texts.text.c_str());
  if (texts.text.size() > limit) {
    Require(result == VELMORA_RESULT_REFUSED && length == -1, "an over-long text was not refused cleanly");
    return 0;
  }
  Require(result == VELMORA_RESULT_OK && length >= 1, "a text within the limit was not taken");
  return length;
}

// Copies a result out with one of the two getters into a buffer of exactly the reported length,
// so that the sanitizer sees any write past it, and checks the text fills it to its terminator.
inline std::string CopyResult(int (*getter)(char*), int length) {
  char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
  Require(getter(buffer) == VELMORA_RESULT_OK, "a getter failed after a call that succeeded");
  Require(buffer[length - 1] == '\0' && std::strlen(buffer) + 1 == static_cast<std::size_t>(length),
          "a getter wrote a text of another length than reported");
  std::string text(buffer);
  std::free(buffer);
  return text;
}

}  // namespace velmora::fuzzing

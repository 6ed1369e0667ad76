// The core's results as the tests read them. The core answers exhausted memory with a missing
// result; where a test has not arranged for memory to run out, a missing result fails it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "context/device_identity.h"
#include "crypto/runtime/secure_bytes.h"

namespace velmora::testing {

inline std::string Str(const Text& text) { return std::string(View(text)); }

inline std::string Str(const Text* text) {
  if (text == nullptr) {
    ADD_FAILURE() << "the core ran out of memory";
    return "<no memory>";
  }
  return Str(*text);
}

inline std::string Str(const std::optional<Text>& text) { return text ? Str(*text) : Str(nullptr); }

// A text of the given bytes.
inline Text Known(std::string_view bytes) {
  std::optional<Text> text = MakeText(bytes);
  if (!text) ADD_FAILURE() << "the core ran out of memory";
  return text ? static_cast<Text&&>(*text) : Text();
}

// The identifier identity gives, fetched and converted as the library does.
inline Text Loaded(DeviceIdentity& identity) {
  std::optional<Text> id = LoadDeviceId(identity);
  if (!id) ADD_FAILURE() << "the core ran out of memory";
  return id ? static_cast<Text&&>(*id) : Text();
}

}  // namespace velmora::testing

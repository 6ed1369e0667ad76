// Where the device identifier comes from. The library reads it through this small interface so
// that the shared library can bind it to the imported device identity functions and tests can
// hand the core any identifier, length or failure directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "crypto/runtime/secure_bytes.h"

namespace velmora {

class DeviceIdentity {
 public:
  virtual ~DeviceIdentity() = default;
  // The number of 16-bit units the identifier buffer must hold, its zero unit included.
  virtual std::int32_t IdLength() = 0;
  // Writes the identifier as UTF-16 ending in a zero unit; 0 on success.
  virtual std::int32_t Read(char16_t* buffer) = 0;
};

// The longest identifier buffer asked for, in 16-bit units: far above any real identifier. A
// device library that reports more is treated as one that has no identifier.
inline constexpr std::int32_t MaxDeviceIdUnits = 65536;

// Fetches the identifier once and converts it to the multibyte encoding of the user's default
// locale. Any failure of the device identity library, or a reported length that is not
// positive or above MaxDeviceIdUnits, gives an empty text. No value only when memory runs out
// on the way (the identifier buffer included).
std::optional<Text> LoadDeviceId(DeviceIdentity& identity);

// The conversion alone: UTF-16 units to the user's default multibyte encoding, under that
// locale without touching the process's own. An unconvertible identifier gives an empty text;
// no value only when memory runs out.
std::optional<Text> ConvertDeviceId(std::u16string_view units) noexcept;

}  // namespace velmora

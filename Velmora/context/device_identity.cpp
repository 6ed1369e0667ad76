// Fetching the device identifier and converting it from UTF-16 to the user's default multibyte
// encoding. The conversion runs under a locale object of its own (newlocale/uselocale, or
// _create_locale on Windows), so neither the process's locale nor a host thread's changes.
#include "context/device_identity.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <locale.h>
#if defined(_WIN32)
#include <stdlib.h>
#endif

namespace velmora {
namespace {

// The wide string the C library converts, zero-terminated, into wide (room for units.size() + 1):
// on Windows wchar_t is a UTF-16 unit already; where it is 32 bits, surrogate pairs are
// combined. A lone surrogate cannot be converted: no identifier.
bool ToWide(std::u16string_view units, WipedBuffer<wchar_t>& wide) noexcept {
  std::size_t count = 0;
  const auto push_back = [&](wchar_t unit) { wide[count++] = unit; };
  if constexpr (sizeof(wchar_t) == 2) {
    for (char16_t unit : units) push_back(static_cast<wchar_t>(unit));
  } else {
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t unit = units[i];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        const char32_t low = units[++i];
        push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        return false;
      } else {
        push_back(static_cast<wchar_t>(unit));
      }
    }
  }
  push_back(L'\0');
  return true;
}

#if defined(_WIN32)

struct UserLocale {
  _locale_t locale = _create_locale(LC_ALL, "");
  ~UserLocale() {
    if (locale != nullptr) _free_locale(locale);
  }
  std::size_t Convert(char* out, const wchar_t* wide, std::size_t size) const noexcept {
    return locale != nullptr ? _wcstombs_l(out, wide, size, locale) : std::wcstombs(out, wide, size);
  }
};

#else

// Switches the calling thread to the user's default locale for the object's life. When that
// locale cannot be made (a locale name in the environment that is not installed), the
// conversion runs under whatever locale the thread already has.
struct UserLocale {
  locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  locale_t previous = locale != static_cast<locale_t>(0) ? uselocale(locale) : static_cast<locale_t>(0);
  ~UserLocale() {
    if (locale != static_cast<locale_t>(0)) {
      uselocale(previous);
      freelocale(locale);
    }
  }
  std::size_t Convert(char* out, const wchar_t* wide, std::size_t size) const noexcept {
    return std::wcstombs(out, wide, size);
  }
};

#endif

}  // namespace

std::optional<Text> ConvertDeviceId(std::u16string_view units) noexcept {
  if (units.empty()) return Text();
  WipedBuffer<wchar_t> wide(units.size() + 1);
  if (!wide.ok()) return std::nullopt;
  if (!ToWide(units, wide)) return Text();
  const UserLocale locale;
  const std::size_t length = locale.Convert(nullptr, wide.data(), 0);
  if (length == static_cast<std::size_t>(-1)) return Text();
  Text converted;
  if (!converted.Resize(length + 1)) return std::nullopt;
  std::memset(converted.data(), 0, length + 1);
  if (locale.Convert(reinterpret_cast<char*>(converted.data()), wide.data(), length + 1) ==
      static_cast<std::size_t>(-1)) {
    return Text();
  }
  (void)converted.Resize(std::strlen(reinterpret_cast<const char*>(converted.data())));  // shrinks: cannot fail
  return converted;
}

std::optional<Text> LoadDeviceId(DeviceIdentity& identity) {
  const std::int32_t count = identity.IdLength();
  // The buffer holds count 16-bit units. A count that is not positive, or above any real
  // identifier's length, leaves the identifier unavailable without asking for it; a failed
  // allocation within the cap is exhausted memory like any other.
  if (count <= 0 || count > MaxDeviceIdUnits) return Text();
  const std::size_t units = static_cast<std::size_t>(count);
  WipedBuffer<char16_t> buffer(units);
  if (!buffer.ok()) return std::nullopt;
  if (identity.Read(buffer.data()) != 0) return Text();
  std::size_t length = 0;
  while (length < units && buffer[length] != 0) ++length;
  return ConvertDeviceId(std::u16string_view(buffer.data(), length));
}

}  // namespace velmora

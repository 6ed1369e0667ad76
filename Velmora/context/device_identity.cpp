// Fetching the device identifier and converting it from UTF-16 to the user's default multibyte
// encoding. The conversion runs under a locale object of its own (newlocale/uselocale, or
// _create_locale on Windows), so neither the process's locale nor a host thread's changes.
#include "context/device_identity.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#if defined(_WIN32)
#include <locale.h>
#include <stdlib.h>
#else
#include <locale.h>
#endif

namespace velmora {
namespace {

template <typename T>
using WipedVector = std::vector<T, WipingAllocator<T>>;

// The wide string the C library converts: on Windows wchar_t is a UTF-16 unit already; where it
// is 32 bits, surrogate pairs are combined. A lone surrogate cannot be converted: no identifier.
bool ToWide(std::u16string_view units, WipedVector<wchar_t>& wide) {
  wide.reserve(units.size() + 1);
  if constexpr (sizeof(wchar_t) == 2) {
    for (char16_t unit : units) wide.push_back(static_cast<wchar_t>(unit));
  } else {
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t unit = units[i];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        const char32_t low = units[++i];
        wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        return false;
      } else {
        wide.push_back(static_cast<wchar_t>(unit));
      }
    }
  }
  wide.push_back(L'\0');
  return true;
}

#if defined(_WIN32)

struct UserLocale {
  _locale_t locale = _create_locale(LC_ALL, "");
  ~UserLocale() {
    if (locale != nullptr) _free_locale(locale);
  }
  std::size_t Convert(char* out, const wchar_t* wide, std::size_t size) const {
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
  std::size_t Convert(char* out, const wchar_t* wide, std::size_t size) const {
    return std::wcstombs(out, wide, size);
  }
};

#endif

}  // namespace

Text ConvertDeviceId(std::u16string_view units) {
  if (units.empty()) return {};
  WipedVector<wchar_t> wide;
  if (!ToWide(units, wide)) return {};
  const UserLocale locale;
  const std::size_t length = locale.Convert(nullptr, wide.data(), 0);
  if (length == static_cast<std::size_t>(-1)) return {};
  Text converted(length + 1, 0);
  if (locale.Convert(reinterpret_cast<char*>(converted.data()), wide.data(), length + 1) ==
      static_cast<std::size_t>(-1)) {
    return {};
  }
  converted.resize(std::strlen(reinterpret_cast<const char*>(converted.data())));
  return converted;
}

Text LoadDeviceId(DeviceIdentity& identity) {
  const std::int32_t count = identity.IdLength();
  // The buffer holds count 16-bit units. A count that is not positive, or above any real
  // identifier's length, leaves the identifier unavailable without asking for it; a failed
  // allocation within the cap is exhausted memory like any other (std::bad_alloc).
  if (count <= 0 || count > MaxDeviceIdUnits) return {};
  const std::size_t units = static_cast<std::size_t>(count);
  WipedVector<char16_t> buffer(units, u'\0');
  if (identity.Read(buffer.data()) != 0) return {};
  std::size_t length = 0;
  while (length < units && buffer[length] != 0) ++length;
  return ConvertDeviceId(std::u16string_view(buffer.data(), length));
}

}  // namespace velmora

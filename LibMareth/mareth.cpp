// Stand-in for the device identity library. On Linux the identifier is the machine-id (from
// /etc/machine-id, else /var/lib/dbus/machine-id) without its line end; on Windows it is the
// MachineGuid registry value, read from the 64-bit registry view even in a 32-bit process.
// Either way it is read once, on the first call, and handed out as UTF-16.
#include "LibMareth.h"

#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#include <iterator>
#endif

namespace {

struct Identifier {
  bool available = false;
  std::u16string units;
};

#if defined(_WIN32)

Identifier ReadIdentifier() {
  Identifier id;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY,
                    &key) != ERROR_SUCCESS) {
    return id;
  }
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ && size >= sizeof(wchar_t)) {
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
        ERROR_SUCCESS) {
      value.resize(wcsnlen(value.c_str(), value.size()));
      id.units.assign(value.begin(), value.end());
      id.available = !id.units.empty();
    }
  }
  RegCloseKey(key);
  return id;
}

#else

// UTF-8 to UTF-16; a machine-id is ASCII, but nothing here depends on that.
bool DecodeUtf8(const std::string& bytes, std::u16string& units) {
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || bytes.size() - i <= static_cast<std::size_t>(extra)) return false;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  return true;
}

Identifier ReadIdentifier() {
  Identifier id;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    if (bytes.empty() || bytes.find('\0') != std::string::npos) continue;
    std::u16string units;
    if (!DecodeUtf8(bytes, units)) continue;
    id.units = std::move(units);
    id.available = true;
    break;
  }
  return id;
}

#endif

const Identifier& TheIdentifier() {
  static const Identifier id = ReadIdentifier();
  return id;
}

}  // namespace

extern "C" int KVX_GetIDLength(void) {
  try {
    return static_cast<int>(TheIdentifier().units.size() + 1);
  } catch (...) {
    return 1;
  }
}

extern "C" int KVX_GetMareth(unsigned short* buffer) {
  try {
    const Identifier& id = TheIdentifier();
    if (buffer == nullptr || !id.available) return 1;
    std::memcpy(buffer, id.units.data(), id.units.size() * sizeof(char16_t));
    buffer[id.units.size()] = 0;
    return 0;
  } catch (...) {
    return 1;
  }
}

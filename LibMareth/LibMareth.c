/*
 * Stand-in for the device identity library. On Linux the identifier is the machine-id (from
 * /etc/machine-id, else /var/lib/dbus/machine-id) without its line end; on Windows it is the
 * MachineGuid registry value, read from the 64-bit registry view even in a 32-bit process.
 * Either way it is read once, on the first call, and handed out as UTF-16. Plain C with static
 * storage only, so that loading and unloading it leaves nothing behind in a host.
 */
#include "LibMareth.h"

#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <stdio.h>
#endif

/* Far above a real identifier (a MachineGuid has 38 characters, a machine-id 32); a longer one
 * is treated as missing. */
#define MAX_UNITS 1024

static unsigned short identifier[MAX_UNITS + 1];
static int identifierUnits = -1; /* -1: no identifier */

#if defined(_WIN32)

static void ReadIdentifier(void) {
  static WCHAR value[MAX_UNITS + 1];
  HKEY key = NULL;
  DWORD type = 0, size = sizeof value - sizeof value[0];
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  if (RegQueryValueExW(key, L"MachineGuid", NULL, &type, (BYTE*)value, &size) == ERROR_SUCCESS && type == REG_SZ) {
    int units = 0;
    value[size / sizeof value[0]] = 0;
    while (value[units] != 0) {
      identifier[units] = (unsigned short)value[units];
      ++units;
    }
    if (units > 0) identifierUnits = units;
  }
  RegCloseKey(key);
}

static BOOL CALLBACK ReadOnce(PINIT_ONCE once, PVOID parameter, PVOID* context) {
  (void)once;
  (void)parameter;
  (void)context;
  ReadIdentifier();
  return TRUE;
}

static void Initialise(void) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, ReadOnce, NULL, NULL);
}

#else

/* UTF-8 to UTF-16 into identifier; a machine-id is ASCII, but nothing here depends on that.
 * Returns the number of units, or -1 for text that is not UTF-8 or does not fit. */
static int DecodeUtf8(const unsigned char* bytes, size_t size) {
  size_t i = 0;
  int units = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    unsigned long code;
    int k;
    if (extra < 0 || size - i <= (size_t)extra) return -1;
    code = extra == 0 ? lead : (unsigned long)(lead & (0x3F >> extra));
    for (k = 1; k <= extra; ++k) {
      const unsigned char next = bytes[i + (size_t)k];
      if ((next & 0xC0) != 0x80) return -1;
      code = (code << 6) | (next & 0x3F);
    }
    i += (size_t)extra + 1;
    if (code >= 0x10000) {
      if (units + 2 > MAX_UNITS) return -1;
      code -= 0x10000;
      identifier[units++] = (unsigned short)(0xD800 + (code >> 10));
      identifier[units++] = (unsigned short)(0xDC00 + (code & 0x3FF));
    } else {
      if (units + 1 > MAX_UNITS) return -1;
      identifier[units++] = (unsigned short)code;
    }
  }
  return units;
}

static void ReadIdentifier(void) {
  static const char* const paths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  /* Room for the longest identifier in UTF-8, and one byte more to see that a file is longer. */
  static unsigned char bytes[4 * MAX_UNITS + 1];
  size_t p;
  for (p = 0; p < sizeof paths / sizeof paths[0]; ++p) {
    FILE* file = fopen(paths[p], "rb");
    size_t size;
    int units;
    if (file == NULL) continue;
    size = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    if (size == sizeof bytes) continue;
    while (size > 0 && (bytes[size - 1] == '\n' || bytes[size - 1] == '\r')) --size;
    if (size == 0 || memchr(bytes, 0, size) != NULL) continue;
    units = DecodeUtf8(bytes, size);
    if (units <= 0) continue;
    identifierUnits = units;
    return;
  }
}

static void Initialise(void) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, ReadIdentifier);
}

#endif

int KVX_GetIDLength(void) {
  Initialise();
  return identifierUnits > 0 ? identifierUnits + 1 : 1;
}

int KVX_GetMareth(unsigned short* buffer) {
  Initialise();
  if (buffer == NULL || identifierUnits <= 0) return 1;
  memcpy(buffer, identifier, (size_t)identifierUnits * sizeof identifier[0]);
  buffer[identifierUnits] = 0;
  return 0;
}

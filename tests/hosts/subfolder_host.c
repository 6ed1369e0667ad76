/* A host that keeps the library in a subfolder beside its device identity library, as plug-in
 * hosts do. LoadLibrary of "plugins\Velmora.dll" does not search plugins\ for LibMareth.dll
 * (error 126, ERROR_MOD_NOT_FOUND); LoadLibraryEx with the full path and
 * LOAD_WITH_ALTERED_SEARCH_PATH does, and the library then works. Exit status 0: both held. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef int (*SetUserInfoFunction)(const char*);
typedef int (*RunFunction)(int*, const char*);
typedef int (*GetFunction)(char*);

int main(void) {
  char path[MAX_PATH];
  char cipher[33], plain[16];
  int length = 0;
  DWORD size = GetModuleFileNameA(NULL, path, sizeof path);
  char* slash = strrchr(path, '\\');
  HMODULE library;
  SetUserInfoFunction setUserInfo;
  RunFunction encode, decode;
  GetFunction getEncoded, getDecoded;

  library = LoadLibraryA("plugins\\Velmora.dll");
  if (library != NULL || GetLastError() != ERROR_MOD_NOT_FOUND) {
    fprintf(stderr, "LoadLibraryA of the subfolder's library: expected error 126, got %lu\n", GetLastError());
    return 1;
  }

  if (size == 0 || size >= sizeof path || slash == NULL || (size_t)(slash - path) + 20 >= sizeof path) return 1;
  strcpy(slash + 1, "plugins\\Velmora.dll");
  library = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == NULL) {
    fprintf(stderr, "LoadLibraryExA(%s, LOAD_WITH_ALTERED_SEARCH_PATH) failed: %lu\n", path, GetLastError());
    return 1;
  }
  setUserInfo = (SetUserInfoFunction)(void (*)(void))GetProcAddress(library, "KVX_SetUserInfo");
  encode = (RunFunction)(void (*)(void))GetProcAddress(library, "KVX_EncodeAESCBC");
  getEncoded = (GetFunction)(void (*)(void))GetProcAddress(library, "KVX_GetEncodedData");
  decode = (RunFunction)(void (*)(void))GetProcAddress(library, "KVX_DecodeAESCBC");
  getDecoded = (GetFunction)(void (*)(void))GetProcAddress(library, "KVX_GetDecodedData");
  if (!setUserInfo || !encode || !getEncoded || !decode || !getDecoded || setUserInfo("plug-in host") != 0 ||
      encode(&length, "hello") != 0 || length != 33 || getEncoded(cipher) != 0 || decode(&length, cipher) != 0 ||
      length != 6 || getDecoded(plain) != 0 || strcmp(plain, "hello") != 0) {
    fprintf(stderr, "the library loaded from plugins\\ did not round-trip a text\n");
    return 1;
  }
  FreeLibrary(library);
  printf("loaded from plugins\\ with LOAD_WITH_ALTERED_SEARCH_PATH and round-tripped a text\n");
  return 0;
}

/* A host that loads the library at run time, as real Windows hosts do: LoadLibrary, the five
 * functions found by their plain names with GetProcAddress (dlopen and dlsym elsewhere), a
 * round trip, and an unload, which tears the context down. An argument repeats it that many
 * times, as a host with plug-ins does; elsewhere than Windows the process then forks, which
 * must not call any handler of the unloaded library. Exit status 0 on success. */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static Library Open(void) { return LoadLibraryA("Velmora.dll"); }
static void* Find(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static void Close(Library library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
typedef void* Library;
static Library Open(void) { return dlopen("libVelmora.so.1", RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library library, const char* name) { return dlsym(library, name); }
static void Close(Library library) { dlclose(library); }
#endif

typedef int (*SetUserInfoFunction)(const char*);
typedef int (*RunFunction)(int*, const char*);
typedef int (*GetFunction)(char*);

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                       \
    }                                                                 \
  } while (0)

static int RoundTrip(int report) {
  const char* text = "loaded at run time";
  char cipher[128];
  char plain[128];
  int length = 0;
  Library library = Open();
  SetUserInfoFunction setUserInfo;
  RunFunction encode, decode;
  GetFunction getEncoded, getDecoded;
  CHECK(library != NULL);
  /* Through a pointer to the function pointer: C89 has no cast from object to function pointer. */
  *(void**)(&setUserInfo) = Find(library, "KVX_SetUserInfo");
  *(void**)(&encode) = Find(library, "KVX_EncodeAESCBC");
  *(void**)(&getEncoded) = Find(library, "KVX_GetEncodedData");
  *(void**)(&decode) = Find(library, "KVX_DecodeAESCBC");
  *(void**)(&getDecoded) = Find(library, "KVX_GetDecodedData");
  CHECK(setUserInfo && encode && getEncoded && decode && getDecoded);

  CHECK(setUserInfo("dynamic host") == 0);
  CHECK(encode(&length, text) == 0);
  CHECK(length == 65);
  CHECK(getEncoded(cipher) == 0);
  CHECK(strlen(cipher) == 64);
  CHECK(decode(&length, cipher) == 0);
  CHECK(length == (int)strlen(text) + 1);
  CHECK(getDecoded(plain) == 0);
  CHECK(strcmp(plain, text) == 0);
  Close(library);
  if (report) printf("round trip through a run-time loaded library: %s\n", cipher);
  return 0;
}

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? atoi(argv[1]) : 1;
  int cycle;
  for (cycle = 0; cycle < cycles; ++cycle) {
    if (RoundTrip(cycle == 0) != 0) {
      fprintf(stderr, "cycle %d failed\n", cycle);
      return 1;
    }
  }
#if !defined(_WIN32)
  if (cycles > 1) {
    int status = 0;
    const pid_t child = fork();
    if (child == 0) _exit(0);
    CHECK(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
#endif
  if (cycles > 1) printf("%d cycles of load, round trip and unload\n", cycles);
  return 0;
}

/* What a host pays to start using the library: dlopen of libVelmora.so.1 (and of what it needs)
   plus the first round, a user text set and a short text encoded and read back, which builds
   the context and asks the device library. A C program, so that nothing the library might
   need (the C++ run time) is loaded already. Each run is one fresh process; it prints the
   microseconds of the load and of the first call.
     velmora_load_time [LIBRARY, default libVelmora.so.1] */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

static double Microseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libVelmora.so.1";
  const double start = Microseconds();
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const double loaded = Microseconds();
  int (*setUserInfo)(const char*) = (int (*)(const char*))dlsym(library, "KVX_SetUserInfo");
  int (*encode)(int*, const char*) = (int (*)(int*, const char*))dlsym(library, "KVX_EncodeAESCBC");
  int (*getEncoded)(char*) = (int (*)(char*))dlsym(library, "KVX_GetEncodedData");
  if (setUserInfo == NULL || encode == NULL || getEncoded == NULL) return 1;
  char cipher[128];
  int length = 0;
  if (setUserInfo("benchmark user") != 0 || encode(&length, "sixteen bytes!!!") != 0 || length > 128 ||
      getEncoded(cipher) != 0) {
    return 1;
  }
  const double called = Microseconds();
  printf("%.1f %.1f\n", loaded - start, called - loaded);
  return 0;
}

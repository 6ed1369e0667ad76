/* A stand-in for the library under its name, libVelmora.so.1, that passes each key call on to the
 * built library (the file VELMORA_REAL_LIBRARY names) and counts the keys made and destroyed: at
 * exit it writes "created N, destroyed M" into the file VELMORA_KEY_COUNTS names. A binding that
 * drops a key without destroying it leaves its material alive in the library until the process
 * ends, which no result code shows; the count does. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#define VELMORA_BUILDING_LIBRARY
#include "Velmora.h"

static void* real;
static long created, destroyed;

__attribute__((constructor)) static void load(void) {
  real = dlopen(getenv("VELMORA_REAL_LIBRARY"), RTLD_NOW | RTLD_LOCAL);
}

static void* forward(const char* name) {
  void* function = real != NULL ? dlsym(real, name) : NULL;
  if (function == NULL) {
    fprintf(stderr, "counting library: no %s in %s\n", name, getenv("VELMORA_REAL_LIBRARY"));
    abort();
  }
  return function;
}

__attribute__((destructor)) static void write_counts(void) {
  const char* name = getenv("VELMORA_KEY_COUNTS");
  FILE* file = name != NULL ? fopen(name, "w") : NULL;
  if (file == NULL) return;
  fprintf(file, "created %ld, destroyed %ld\n", created, destroyed);
  fclose(file);
}

int KVX_CreateKey(VelmoraKey** key, const char* userText, size_t userTextLength) {
  const int result = ((KVX_CreateKey_Function)forward("KVX_CreateKey"))(key, userText, userTextLength);
  if (result == VELMORA_RESULT_OK) __atomic_add_fetch(&created, 1, __ATOMIC_SEQ_CST);
  return result;
}

int KVX_EncodeWithKey(const VelmoraKey* key, const char* text, size_t textLength, char* buffer, size_t bufferSize,
                      size_t* length) {
  return ((KVX_EncodeWithKey_Function)forward("KVX_EncodeWithKey"))(key, text, textLength, buffer, bufferSize, length);
}

int KVX_DecodeWithKey(const VelmoraKey* key, const char* hexText, size_t hexLength, unsigned int flags, char* buffer,
                      size_t bufferSize, size_t* length) {
  return ((KVX_DecodeWithKey_Function)forward("KVX_DecodeWithKey"))(key, hexText, hexLength, flags, buffer, bufferSize,
                                                                    length);
}

int KVX_DestroyKey(VelmoraKey* key) {
  const int result = ((KVX_DestroyKey_Function)forward("KVX_DestroyKey"))(key);
  if (key != NULL && result == VELMORA_RESULT_OK) __atomic_add_fetch(&destroyed, 1, __ATOMIC_SEQ_CST);
  return result;
}

int KVX_GetVersion(void) { return ((KVX_GetVersion_Function)forward("KVX_GetVersion"))(); }

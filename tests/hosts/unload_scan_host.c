/* Loads the library, sets a user text and makes a round trip, unloads it, and then searches every
 * writable mapping of the process that is not a stack (the heap and anonymous memory) for the user
 * text and the last plaintext: the unload must have wiped and freed them. Then load and unload
 * cycles, each with one round trip: the heap in use (mallinfo2) may not grow with them. Exit
 * status 0 when nothing was found and nothing grew. Linux, glibc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*SetUserInfoFunction)(const char*);
typedef int (*RunFunction)(int*, const char*);
typedef int (*GetFunction)(char*);

/* Built at run time on the stack, so that no copy sits in the program's own data. */
static void Fill(char* out, const char* stem, char mark) {
  size_t i, n = strlen(stem);
  for (i = 0; i < n; ++i) out[i] = (char)(stem[i] ^ 0x20);
  out[n] = mark;
  out[n + 1] = '\0';
}

/* One load, a user text, a round trip and the unload; 0 when all of it worked. */
static int Cycle(const char* user, const char* text) {
  char cipher[256], plain[128];
  int length = 0, ok;
  void* library = dlopen("libVelmora.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 1;
  SetUserInfoFunction setUserInfo = (SetUserInfoFunction)dlsym(library, "KVX_SetUserInfo");
  RunFunction encode = (RunFunction)dlsym(library, "KVX_EncodeAESCBC");
  GetFunction getEncoded = (GetFunction)dlsym(library, "KVX_GetEncodedData");
  RunFunction decode = (RunFunction)dlsym(library, "KVX_DecodeAESCBC");
  GetFunction getDecoded = (GetFunction)dlsym(library, "KVX_GetDecodedData");
  ok = setUserInfo && encode && getEncoded && decode && getDecoded && setUserInfo(user) == 0 &&
       encode(&length, text) == 0 && length <= (int)sizeof cipher && getEncoded(cipher) == 0 &&
       decode(&length, cipher) == 0 && length <= (int)sizeof plain && getDecoded(plain) == 0 &&
       strcmp(plain, text) == 0;
  memset(plain, 0, sizeof plain);
  dlclose(library);
  return ok ? 0 : 1;
}

/* Occurrences of needle in the writable mappings that are neither a stack nor a file's. */
static int Occurrences(const char* needle) {
  char line[512];
  int found = 0;
  const size_t n = strlen(needle);
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return -1;
  while (fgets(line, sizeof line, maps) != NULL) {
    unsigned long start, end, inode;
    char permissions[8], path[256] = "";
    if (sscanf(line, "%lx-%lx %7s %*s %*s %lu %255s", &start, &end, permissions, &inode, path) < 4) continue;
    if (permissions[0] != 'r' || permissions[1] != 'w' || inode != 0) continue;
    if (path[0] != '\0' && strcmp(path, "[heap]") != 0) continue; /* [stack], [vvar] and the like */
    for (const char* p = (const char*)start; p + n <= (const char*)end; ++p) {
      if (*p == needle[0] && memcmp(p, needle, n) == 0) ++found;
    }
  }
  fclose(maps);
  return found;
}

int main(void) {
  char user[64], text[64];
  const int cycles = 300;
  int i, inUser, inText;
  size_t before, after;
  Fill(user, "UNLOADED-USER-TEXT-", 'u');
  Fill(text, "UNLOADED-PLAINTEXT-", 't');
  if (Cycle(user, text) != 0) {
    fprintf(stderr, "the first cycle failed\n");
    return 1;
  }
  inUser = Occurrences(user);
  inText = Occurrences(text);
  printf("after the unload: the user text found %d times, the plaintext %d times\n", inUser, inText);
  for (i = 0; i < 20; ++i) Cycle(user, text); /* the loader's own caches settle */
  before = mallinfo2().uordblks;
  for (i = 0; i < cycles; ++i) {
    if (Cycle(user, text) != 0) {
      fprintf(stderr, "cycle %d failed\n", i);
      return 1;
    }
  }
  after = mallinfo2().uordblks;
  printf("%d cycles: heap in use %zu bytes before, %zu after\n", cycles, before, after);
  return inUser == 0 && inText == 0 && after <= before ? 0 : 1;
}

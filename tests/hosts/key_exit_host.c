/* Keys still alive when the library goes: at FreeLibrary, and at process termination with or
 * without other threads inside key calls. Each case runs in a child of its own with a time limit,
 * so that a hang fails instead of blocking; exit status 0 when every child ended in time with 0.
 * The material must be gone: the user text and the key's two texts (the halves of the digest,
 * which the round keys and the digest text hold too) are searched in the process's private
 * memory (key_scan.c) once the library has gone. The key's texts are given upper-case by the
 * build (KEY_EXIT_DIGEST, from KEY_EXIT_DEVICE, the salt and KEY_EXIT_USER) and lowered on the
 * stack here, so that no copy of them sits in memory the search covers.
 *   unload:  keys alive at FreeLibrary; a new load afterwards works.
 *   exit:    keys alive at exit.
 *   threads: keys alive at exit while other threads encode and decode with them. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "Velmora.h"
#include "child_process.h"

__declspec(dllimport) void KeyScan_SkipStackOf(const void* local);
__declspec(dllimport) int KeyScan_Count(const char* needle, size_t n);
__declspec(dllimport) void KeyScan_SearchAtExit(const char* needle);

typedef void (*SetIdentifierFunction)(const unsigned short* units);

enum { Threads = 4, KeyLength = 32 };

static KVX_CreateKey_Function createKey;
static KVX_EncodeWithKey_Function encodeWithKey;
static KVX_DecodeWithKey_Function decodeWithKey;
static VelmoraKey* keys[Threads];
static volatile LONG running = 0;

/* The upper-case text lowered into out. */
static void Lower(const char* upper, size_t n, char* out) {
  size_t i;
  for (i = 0; i < n; ++i) out[i] = (char)tolower((unsigned char)upper[i]);
  out[n] = '\0';
}

static HMODULE Load(void) {
  HMODULE mareth = LoadLibraryA("LibMareth.dll"), library;
  SetIdentifierFunction setIdentifier =
      mareth ? (SetIdentifierFunction)(void (*)(void))GetProcAddress(mareth, "MarethStub_SetIdentifier") : NULL;
  if (setIdentifier == NULL) return NULL;
  setIdentifier((const unsigned short*)KEY_EXIT_DEVICE);
  library = LoadLibraryA("Velmora.dll");
  if (library == NULL) return NULL;
  createKey = (KVX_CreateKey_Function)(void (*)(void))GetProcAddress(library, "KVX_CreateKey");
  encodeWithKey = (KVX_EncodeWithKey_Function)(void (*)(void))GetProcAddress(library, "KVX_EncodeWithKey");
  decodeWithKey = (KVX_DecodeWithKey_Function)(void (*)(void))GetProcAddress(library, "KVX_DecodeWithKey");
  return createKey && encodeWithKey && decodeWithKey ? library : NULL;
}

/* One round trip of text through key; 0 when it came back. */
static int RoundTrip(const VelmoraKey* key, const char* text) {
  char cipher[VELMORA_MAX_DECODE_INPUT + 1], plain[VELMORA_MAX_ENCODE_INPUT + 1];
  size_t length = 0;
  const size_t n = strlen(text);
  int ok = encodeWithKey(key, text, n, cipher, sizeof cipher, &length) == VELMORA_RESULT_OK &&
           decodeWithKey(key, cipher, length - 1, VELMORA_DECODE_STRICT, plain, sizeof plain, &length) ==
               VELMORA_RESULT_OK &&
           length == n + 1 && memcmp(plain, text, n) == 0;
  SecureZeroMemory(plain, sizeof plain);
  return ok ? 0 : 1;
}

/* Makes the keys (the first of the searched user text, the others of texts of their own) and
 * checks that the key's texts are there to be found while it is alive. 0 when all of it worked. */
static int MakeKeys(char (*searched)[KeyLength + 1]) {
  char user[sizeof KEY_EXIT_USER], other[32];
  int i, made;
  Lower(KEY_EXIT_USER, sizeof KEY_EXIT_USER - 1, user);
  made = createKey(&keys[0], user, strlen(user)) == VELMORA_RESULT_OK;
  SecureZeroMemory(user, sizeof user);
  for (i = 1; made && i < Threads; ++i) {
    snprintf(other, sizeof other, "another user %d", i);
    made = createKey(&keys[i], other, strlen(other)) == VELMORA_RESULT_OK;
  }
  if (!made) return 20;
  for (i = 0; i < Threads; ++i) {
    if (RoundTrip(keys[i], "a text of the host") != 0) return 21;
  }
  Lower(KEY_EXIT_DIGEST, KeyLength, searched[0]);
  Lower(KEY_EXIT_DIGEST + KeyLength, KeyLength, searched[1]);
  /* The needles are right: the live key holds them. */
  if (KeyScan_Count(searched[0], KeyLength) < 1 || KeyScan_Count(searched[1], KeyLength) < 1) return 22;
  return 0;
}

/* What must be gone once the library is: 0 when none of it is found. */
static int Residue(char (*searched)[KeyLength + 1]) {
  char user[sizeof KEY_EXIT_USER];
  int found;
  Lower(KEY_EXIT_USER, sizeof KEY_EXIT_USER - 1, user);
  found =
      KeyScan_Count(user, strlen(user)) + KeyScan_Count(searched[0], KeyLength) + KeyScan_Count(searched[1], KeyLength);
  SecureZeroMemory(user, sizeof user);
  if (found != 0) fprintf(stderr, "found %d times after the library went\n", found);
  return found;
}

/* The system starts a thread with the stack as Windows aligns it (4 bytes on x86), gcc assumes 16. */
__attribute__((force_align_arg_pointer)) static DWORD WINAPI Caller(LPVOID which) {
  const VelmoraKey* key = keys[(size_t)which];
  unsigned round = 0;
  char cipher[VELMORA_MAX_DECODE_INPUT + 1], plain[VELMORA_MAX_ENCODE_INPUT + 1];
  static const char text[] = "a text of a thread that is still calling at exit";
  KeyScan_SkipStackOf(&key);
  /* Round trips, a strict and a lenient decode in turn: the exit may come inside any of the
   * calls, and none of them may leave a lock held (the heap's among them) for what runs at exit. */
  for (;;) {
    size_t length = 0;
    if (encodeWithKey(key, text, sizeof text - 1, cipher, sizeof cipher, &length) != VELMORA_RESULT_OK ||
        decodeWithKey(key, cipher, length - 1, round % 2 ? VELMORA_DECODE_LENIENT : VELMORA_DECODE_STRICT, plain,
                      sizeof plain, &length) != VELMORA_RESULT_OK ||
        length != sizeof text) {
      TerminateProcess(GetCurrentProcess(), 16);
    }
    if (round++ == 0) InterlockedIncrement(&running);
  }
  return 0;
}

static int Child(const char* which) {
  char searched[2][KeyLength + 1];
  HMODULE library = Load();
  int result, t;
  if (library == NULL) return 10;
  if ((result = MakeKeys(searched)) != 0) return result;
  if (strcmp(which, "unload") == 0) {
    if (!FreeLibrary(library)) return 11;
    if (Residue(searched) != 0) return 12;
    /* A new load starts afresh. */
    if ((library = Load()) == NULL || createKey(&keys[0], "after the reload", 16) != VELMORA_RESULT_OK ||
        RoundTrip(keys[0], "after the reload") != 0) {
      return 13;
    }
    return FreeLibrary(library) ? 0 : 14;
  }
  KeyScan_SearchAtExit(searched[0]);
  KeyScan_SearchAtExit(searched[1]);
  if (strcmp(which, "threads") == 0) {
    for (t = 0; t < Threads; ++t) {
      if (CreateThread(NULL, 0, Caller, (LPVOID)(size_t)(t % 2), 0, NULL) == NULL) return 15;
    }
    /* Every thread past its start-up (a thread killed there may hold the heap's lock) and calling. */
    while (running < Threads) Sleep(0);
    Sleep(20);
  }
  exit(0);
  return 0;
}

int main(int argc, char** argv) {
  static const char* const cases[] = {"unload", "exit", "threads"};
  static const int runs[] = {3, 3, 12};
  char command[MAX_PATH + 16];
  unsigned c;
  int run;
  if (argc > 2 && strcmp(argv[1], "child") == 0) return Child(argv[2]);
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    for (run = 0; run < runs[c]; ++run) {
      DWORD status = 0;
      enum ChildEnd end;
      snprintf(command, sizeof command, "\"%s\" child %s", argv[0], cases[c]);
      end = RunChild(command, &status);
      if (end == ChildNotStarted) return 1;
      if (end == ChildHung) {
        fprintf(stderr, "%s, run %d: the child hung\n", cases[c], run);
        return 1;
      }
      if (status != 0) {
        fprintf(stderr, "%s, run %d: the child exited with status %lu (4: material found after the exit)\n", cases[c],
                run, status);
        return 1;
      }
    }
    printf("%s: %d runs, each in time, nothing found after the library went\n", cases[c], runs[c]);
  }
  return 0;
}

/* Loads and unloads the library again and again, as a host with plug-ins does, with a round trip
 * in each cycle, and measures what each cycle leaves behind after a warm-up: thread-local storage
 * slots (a process has 1088 in all, and one leaked per load ends a host inside LoadLibrary after
 * about a thousand cycles) and committed memory (GetProcessMemoryInfo's PrivateUsage). Arguments:
 * the number of cycles and the bound in bytes per cycle; exit status 0 when every cycle worked, no
 * slot was left behind and the growth stays within the bound. */
/* windows.h first, in a block of its own: psapi.h needs what it declares. */
#include <windows.h>

#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*SetUserInfoFunction)(const char*);
typedef int (*RunFunction)(int*, const char*);
typedef int (*GetFunction)(char*);

static SIZE_T Committed(void) {
  PROCESS_MEMORY_COUNTERS_EX counters;
  memset(&counters, 0, sizeof counters);
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters, sizeof counters)) {
    return 0;
  }
  /* Both are the commit charge on Windows; wine fills in only the older field. */
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

/* 1000 bytes: a context or results left behind by an unload would show as over 3 KiB a cycle.
 * (Longer results add heap growth of wine's own that does not depend on the library.) */
#define TEXT_BYTES 1000
static char text[TEXT_BYTES + 1];
static char cipher[2 * (TEXT_BYTES / 16 + 1) * 16 + 1], plain[TEXT_BYTES + 1];

/* How many thread-local storage slots are still free: all are taken, counted and given back, so
 * that a slot a cycle leaves allocated counts wherever it lies. */
static long FreeSlots(void) {
  static DWORD taken[1088 + 64];
  long count = 0, i;
  while (count < (long)(sizeof taken / sizeof taken[0])) {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) break;
    taken[count++] = slot;
  }
  for (i = 0; i < count; ++i) TlsFree(taken[i]);
  return count;
}

/* One load, round trip and unload; 0 when all of it worked. */
static int Cycle(void) {
  int length = 0, ok;
  SetUserInfoFunction setUserInfo;
  RunFunction encode, decode;
  GetFunction getEncoded, getDecoded;
  HMODULE library = LoadLibraryA("Velmora.dll");
  if (library == NULL) return 1;
  setUserInfo = (SetUserInfoFunction)(void (*)(void))GetProcAddress(library, "KVX_SetUserInfo");
  encode = (RunFunction)(void (*)(void))GetProcAddress(library, "KVX_EncodeAESCBC");
  getEncoded = (GetFunction)(void (*)(void))GetProcAddress(library, "KVX_GetEncodedData");
  decode = (RunFunction)(void (*)(void))GetProcAddress(library, "KVX_DecodeAESCBC");
  getDecoded = (GetFunction)(void (*)(void))GetProcAddress(library, "KVX_GetDecodedData");
  ok = setUserInfo && encode && getEncoded && decode && getDecoded && setUserInfo("reloading host") == 0 &&
       encode(&length, text) == 0 && length == (int)sizeof cipher && getEncoded(cipher) == 0 &&
       decode(&length, cipher) == 0 && getDecoded(plain) == 0 && strcmp(plain, text) == 0;
  FreeLibrary(library);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? atoi(argv[1]) : 300;
  const double bound = argc > 2 ? atof(argv[2]) : 1e9;
  const int warmUp = 20;
  SIZE_T before, after;
  long slotsBefore, slotsAfter;
  double perCycle;
  int i;
  memset(text, 'r', TEXT_BYTES);
  for (i = 0; i < warmUp; ++i) {
    if (Cycle() != 0) {
      fprintf(stderr, "cycle %d failed\n", i);
      return 1;
    }
  }
  before = Committed();
  slotsBefore = FreeSlots();
  for (i = 0; i < cycles; ++i) {
    if (Cycle() != 0) {
      fprintf(stderr, "cycle %d failed\n", warmUp + i);
      return 1;
    }
  }
  after = Committed();
  slotsAfter = FreeSlots();
  if (before == 0 || after == 0) {
    fprintf(stderr, "GetProcessMemoryInfo failed\n");
    return 1;
  }
  perCycle = ((double)after - (double)before) / cycles;
  printf(
      "%d cycles: committed %lu bytes before, %lu after, %.0f bytes per cycle (bound %.0f); "
      "thread-local storage slots left behind: %ld\n",
      cycles, (unsigned long)before, (unsigned long)after, perCycle, bound, slotsBefore - slotsAfter);
  if (slotsAfter != slotsBefore) return 1;
  return perCycle <= bound ? 0 : 1;
}

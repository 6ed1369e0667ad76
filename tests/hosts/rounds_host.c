/* Many rounds within one load, as a long-running host makes them: each a new user text and an
 * encode, so every round replaces the stored texts and the key. What the heap gives back must be
 * used again: the commit charge (GetProcessMemoryInfo) may grow by no more than the bound a round
 * after a warm-up. Arguments: the number of rounds and the bound in bytes per round. */
/* windows.h first, in a block of its own: psapi.h needs what it declares. */
#include <windows.h>

#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

#include "Velmora.h"

static SIZE_T Committed(void) {
  PROCESS_MEMORY_COUNTERS_EX counters;
  ZeroMemory(&counters, sizeof counters);
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters, sizeof counters)) {
    return 0;
  }
  /* Both are the commit charge on Windows; wine fills in only the older field. */
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

/* A new user text and an encode; 0 when both worked. */
static int Round(long round) {
  char user[32];
  int length = 0;
  snprintf(user, sizeof user, "user of round %ld", round);
  return KVX_SetUserInfo(user) == 0 && KVX_EncodeAESCBC(&length, "a text of one round") == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? atol(argv[1]) : 200000;
  const double bound = argc > 2 ? atof(argv[2]) : 1e9;
  const long warmUp = 1000;
  SIZE_T before = 0, after;
  double perRound;
  long i;
  for (i = 0; i < warmUp + rounds; ++i) {
    if (i == warmUp) before = Committed();
    if (Round(i) != 0) {
      fprintf(stderr, "round %ld failed\n", i);
      return 1;
    }
  }
  after = Committed();
  if (before == 0 || after == 0) {
    fprintf(stderr, "GetProcessMemoryInfo failed\n");
    return 1;
  }
  perRound = ((double)after - (double)before) / rounds;
  printf("%ld rounds: committed %lu bytes before, %lu after, %.2f bytes per round (bound %.2f)\n", rounds,
         (unsigned long)before, (unsigned long)after, perRound, bound);
  return perRound <= bound ? 0 : 1;
}

/* Process termination while threads are inside calls, with a DLL that calls the library from
 * its own detach (exit_helper.c). Without arguments it runs itself as a child again and again,
 * each with a time limit, so that a hung exit fails instead of blocking; exit status 0 when
 * every child exited with status 0 in time. Argument "child": start threads that call without
 * pause, then exit. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "Velmora.h"
#include "child_process.h"

__declspec(dllimport) void ExitHelper_Arm(void);

static char text[VELMORA_MAX_ENCODE_INPUT + 1];
static volatile LONG started = 0;
static volatile LONG running = 0;

/* The system starts a thread with the stack as Windows aligns it (4 bytes on x86), gcc assumes 16. */
__attribute__((force_align_arg_pointer)) static DWORD WINAPI Caller(LPVOID unused) {
  char cipher[VELMORA_MAX_DECODE_INPUT + 1];
  char plain[VELMORA_MAX_DECODE_INPUT + 1];
  int first = 1;
  (void)unused;
  for (;;) {
    int length = 0;
    if (KVX_EncodeAESCBC(&length, text) == 0 && KVX_GetEncodedData(cipher) == 0 &&
        KVX_DecodeAESCBC(&length, cipher) == 0) {
      KVX_GetDecodedData(plain);
    }
    InterlockedIncrement(&started);
    if (first) InterlockedIncrement(&running);
    first = 0;
  }
  return 0;
}

static int Child(void) {
  int t;
  memset(text, 't', VELMORA_MAX_ENCODE_INPUT);
  if (KVX_SetUserInfo("terminating host") != 0) return 1;
  ExitHelper_Arm();
  for (t = 0; t < 4; ++t) {
    if (CreateThread(NULL, 0, Caller, NULL, 0, NULL) == NULL) return 1;
  }
  /* Every thread past its start-up (which allocates, under the heap's lock, and a thread killed
   * there would leave that lock held for everyone) and inside its loop of calls. */
  while (running < 4 || started < 8) Sleep(0);
  exit(0);
  return 0;
}

int main(int argc, char** argv) {
  const int runs = 24;
  char command[MAX_PATH + 16];
  int run;
  if (argc > 1 && strcmp(argv[1], "child") == 0) return Child();
  snprintf(command, sizeof command, "\"%s\" child", argv[0]);
  for (run = 0; run < runs; ++run) {
    DWORD status = 0;
    const enum ChildEnd end = RunChild(command, &status);
    if (end == ChildNotStarted) return 1;
    if (end == ChildHung) {
      fprintf(stderr, "run %d: the exit hung\n", run);
      return 1;
    }
    if (status != 0) {
      fprintf(stderr, "run %d: the child exited with status %lu\n", run, status);
      return 1;
    }
  }
  printf("%d exits with threads inside calls, each within its time\n", runs);
  return 0;
}

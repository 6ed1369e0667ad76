/* What a host may and must not do to a first call that is inside the device library (the test
 * device library, told to pause 300 ms before it answers): each case runs in a child of its own
 * with a time limit, so that a hang fails instead of blocking. Exit status 0 when every case
 * behaved as the README states.
 *   unload:    FreeLibrary from another thread. It returns, once that call has returned with 0,
 *              and a new load works afresh.
 *   terminate: TerminateThread of that thread. Another thread's call then waits for good (shown
 *              for half a second), and ExitProcess still ends the process with its status.
 * Inside a child, what must end is waited for without a limit: a hang is the parent's to see. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "child_process.h"

typedef int (*SetUserInfoFunction)(const char*);
typedef int (*RunFunction)(int*, const char*);
typedef int (*GetFunction)(char*);
typedef void (*WhenAskedFunction)(int);
typedef int (*PausingFunction)(void);

enum { Pause = 5, PauseMilliseconds = 300, TerminatedStatus = 3 };

static HMODULE library;
static SetUserInfoFunction setUserInfo;
static volatile LONG firstResult = -1;
static volatile LONG firstReturned = 0;

static int Load(void) {
  library = LoadLibraryA("Velmora.dll");
  setUserInfo = library ? (SetUserInfoFunction)(void (*)(void))GetProcAddress(library, "KVX_SetUserInfo") : NULL;
  return setUserInfo != NULL;
}

/* The system starts a thread with the stack as Windows aligns it (4 bytes on x86), gcc assumes 16. */
__attribute__((force_align_arg_pointer)) static DWORD WINAPI FirstCall(LPVOID unused) {
  (void)unused;
  InterlockedExchange(&firstResult, setUserInfo("first call"));
  InterlockedExchange(&firstReturned, 1);
  return 0;
}

__attribute__((force_align_arg_pointer)) static DWORD WINAPI Unload(LPVOID unused) {
  (void)unused;
  return FreeLibrary(library) ? 0 : 1;
}

__attribute__((force_align_arg_pointer)) static DWORD WINAPI NextCall(LPVOID unused) {
  (void)unused;
  return (DWORD)setUserInfo("next call");
}

/* Loads the library and starts a first call that is inside the device library on return. */
static HANDLE StartFirstCall(void) {
  HANDLE thread;
  WhenAskedFunction whenAsked;
  PausingFunction pausing;
  if (!Load()) return NULL;
  whenAsked =
      (WhenAskedFunction)(void (*)(void))GetProcAddress(GetModuleHandleA("LibMareth.dll"), "MarethStub_WhenAsked");
  if (whenAsked == NULL) return NULL;
  pausing = (PausingFunction)(void (*)(void))GetProcAddress(GetModuleHandleA("LibMareth.dll"), "MarethStub_Pausing");
  if (pausing == NULL) return NULL;
  whenAsked(Pause);
  thread = CreateThread(NULL, 0, FirstCall, NULL, 0, NULL);
  /* Until the call is inside the device library, however slowly the machine runs. */
  while (thread != NULL && !pausing() && WaitForSingleObject(thread, 1) == WAIT_TIMEOUT) {
  }
  return thread;
}

static int UnloadCase(void) {
  char cipher[33];
  int length = 0;
  RunFunction encode;
  GetFunction getEncoded;
  DWORD unloaded = 1;
  HANDLE first = StartFirstCall(), unload;
  if (first == NULL) return 10;
  unload = CreateThread(NULL, 0, Unload, NULL, 0, NULL);
  if (unload == NULL || WaitForSingleObject(unload, INFINITE) != WAIT_OBJECT_0) return 11;
  GetExitCodeThread(unload, &unloaded);
  if (unloaded != 0) return 12;
  if (!firstReturned) return 13; /* the unload did not wait for the call */
  if (firstResult != 0) return 14;
  if (WaitForSingleObject(first, INFINITE) != WAIT_OBJECT_0) return 15;
  /* A new load starts afresh. */
  if (!Load()) return 16;
  encode = (RunFunction)(void (*)(void))GetProcAddress(library, "KVX_EncodeAESCBC");
  getEncoded = (GetFunction)(void (*)(void))GetProcAddress(library, "KVX_GetEncodedData");
  if (setUserInfo("after the unload") != 0 || encode(&length, "still usable") != 0 || length != 33 ||
      getEncoded(cipher) != 0 || strlen(cipher) != 32) {
    return 17;
  }
  return FreeLibrary(library) ? 0 : 18;
}

static int TerminateCase(void) {
  HANDLE first = StartFirstCall(), next;
  if (first == NULL) return 20;
  if (!TerminateThread(first, 0) || WaitForSingleObject(first, INFINITE) != WAIT_OBJECT_0) return 21;
  next = CreateThread(NULL, 0, NextCall, NULL, 0, NULL);
  if (next == NULL) return 22;
  /* The call lock stays held by the thread that no longer exists. */
  if (WaitForSingleObject(next, 2 * PauseMilliseconds) != WAIT_TIMEOUT) return 23;
  if (firstReturned) return 24;
  ExitProcess(TerminatedStatus);
  return 25;
}

int main(int argc, char** argv) {
  static const char* const cases[] = {"unload", "terminate"};
  static const DWORD expected[] = {0, TerminatedStatus};
  int failed = 0;
  size_t i;
  if (argc > 1 && strcmp(argv[1], "unload") == 0) return UnloadCase();
  if (argc > 1 && strcmp(argv[1], "terminate") == 0) return TerminateCase();
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char command[MAX_PATH + 32];
    DWORD status = 0;
    enum ChildEnd end;
    snprintf(command, sizeof command, "\"%s\" %s", argv[0], cases[i]);
    end = RunChild(command, &status);
    if (end == ChildNotStarted) return 1;
    if (end == ChildHung) {
      fprintf(stderr, "%s: the child hung\n", cases[i]);
      failed = 1;
    } else if (status != expected[i]) {
      fprintf(stderr, "%s: the child exited with status %lu, not %lu\n", cases[i], status, expected[i]);
      failed = 1;
    } else {
      printf("%s: as documented\n", cases[i]);
    }
  }
  return failed;
}

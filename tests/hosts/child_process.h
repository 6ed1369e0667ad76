/* The Windows hosts' way to run themselves as a child: start the command, wait for it, take its
 * exit status. */
#ifndef VELMORA_TESTS_CHILD_PROCESS_H
#define VELMORA_TESTS_CHILD_PROCESS_H

#include <stdio.h>
#include <string.h>
#include <windows.h>

enum ChildEnd { ChildNotStarted, ChildHung, ChildEnded };

/* A child ends within a second or two on an idle machine, and many times later under wine on a
 * loaded one; one that has not ended in fifteen minutes hangs, whatever the load (and the test's
 * own time limit, longer still, is not reached first). */
enum { ChildHangMilliseconds = 15 * 60 * 1000 };

/* Runs command and waits for it. ChildEnded puts its exit status in *status; a child that has not
 * ended in ChildHangMilliseconds is terminated (ChildHung); one that cannot start is said on stderr
 * (ChildNotStarted). */
static enum ChildEnd RunChild(char* command, DWORD* status) {
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  enum ChildEnd end = ChildEnded;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "cannot start the child: %lu\n", GetLastError());
    return ChildNotStarted;
  }
  *status = 0;
  if (WaitForSingleObject(process.hProcess, ChildHangMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    end = ChildHung;
  } else {
    GetExitCodeProcess(process.hProcess, status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return end;
}

#endif

/* A DLL of a host that calls the library from its own DLL_PROCESS_DETACH. It imports the
 * library, so at process termination its detach runs before the library's, after the system
 * has killed every other thread, possibly inside a call holding the lock. Such a call must
 * answer at once, never wait: 1, since the library touches nothing then (0 is accepted too,
 * as from a library that found its lock free). */
#include <windows.h>

#include "Velmora.h"

static volatile LONG armed = 0;

__declspec(dllexport) void ExitHelper_Arm(void) { InterlockedExchange(&armed, 1); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  if (reason == DLL_PROCESS_DETACH && reserved != NULL && armed) {
    int length = 0;
    char buffer[VELMORA_MAX_DECODE_INPUT + 1];
    const int results[] = {KVX_SetUserInfo("from a detach"), KVX_EncodeAESCBC(&length, "late"),
                           KVX_GetEncodedData(buffer)};
    unsigned i;
    for (i = 0; i < sizeof results / sizeof results[0]; ++i) {
      if (results[i] != VELMORA_RESULT_OK && results[i] != VELMORA_RESULT_NOT_READY) {
        TerminateProcess(GetCurrentProcess(), 3);
      }
    }
  }
  return TRUE;
}

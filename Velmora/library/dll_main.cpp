// The Windows entry point. The context is built on the first call; an unload (FreeLibrary)
// tears it down under the call lock. At process termination (a non-NULL reserved argument) it
// does nothing: other threads may have been killed inside calls, holding the lock, and the
// memory goes with the process.
#include <windows.h>

#include "library/key_registry.h"
#include "library/library_context.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) velmora::AttachProcess();
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) velmora::TearDownContext();
  // The keys still alive: wiped and freed at unload, wiped in place at process termination.
  if (reason == DLL_PROCESS_DETACH) velmora::key_registry::TearDown(reserved != nullptr);
  return TRUE;
}

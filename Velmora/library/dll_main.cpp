// The Windows entry point. The context is built on the first call; an unload (FreeLibrary)
// tears it down under the call lock. At process termination (a non-NULL reserved argument) it
// does nothing: other threads may have been killed inside calls, holding the lock, and the
// memory goes with the process. A thread that ends inside a call (ExitThread in the device
// library) leaves the call lock to its detach, on that same thread. An unload from another
// thread waits here, under the loader lock, for a call inside (a first call inside the device
// library among them): nothing a call runs takes the loader lock (msvcrt's locale functions are
// imported, msvcrt_locale.def, not looked up on first use), so that call ends and the unload
// goes on. A thread terminated inside a call is beyond mending: its hold is never released.
#include <windows.h>

#include "library/key_registry.h"
#include "library/library_context.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) velmora::AttachProcess();
  if (reason == DLL_THREAD_DETACH) velmora::DetachThread();
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) velmora::TearDownContext();
  // The keys still alive: wiped and freed at unload, wiped in place at process termination.
  if (reason == DLL_PROCESS_DETACH) velmora::key_registry::TearDown(reserved != nullptr);
  return TRUE;
}

// The Windows entry point does no work: the context is built on the first call and torn down
// through the module's exit list.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

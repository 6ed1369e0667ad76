/* A DLL that searches the process's private memory for texts: the heap and every other block the
 * process committed itself, readable and writable, but neither an image nor a thread's stack (the
 * searching thread's and those registered). The key exit host (key_exit_host.c) imports it and
 * loads the library itself, so at process termination this DLL's detach runs after the library's
 * and searches what the library's tear-down left. The texts it is given are kept in its own data
 * (an image, not searched); the search allocates nothing and takes no lock, as other threads may
 * have been killed holding the heap's. */
#include <string.h>
#include <windows.h>

enum { MaxStacks = 16, MaxNeedles = 4, NeedleRoom = 96, FoundAtExitStatus = 4 };

static const void* stacks[MaxStacks];
static volatile LONG stackCount = 0;
static char needles[MaxNeedles][NeedleRoom];
static int needleCount = 0;

__declspec(dllexport) void KeyScan_SkipStackOf(const void* local) {
  MEMORY_BASIC_INFORMATION region;
  const LONG at = InterlockedIncrement(&stackCount) - 1;
  if (at < MaxStacks && VirtualQuery(local, &region, sizeof region) != 0) stacks[at] = region.AllocationBase;
}

static int Skipped(const void* base, const void* ownStack) {
  LONG i;
  if (base == ownStack) return 1;
  for (i = 0; i < stackCount && i < MaxStacks; ++i) {
    if (stacks[i] == base) return 1;
  }
  return 0;
}

/* Occurrences of the n bytes of needle. */
__declspec(dllexport) int KeyScan_Count(const char* needle, size_t n) {
  MEMORY_BASIC_INFORMATION region;
  SYSTEM_INFO system;
  const char* at;
  const void* ownStack;
  int found = 0;
  GetSystemInfo(&system);
  if (VirtualQuery(&region, &region, sizeof region) == 0) return -1;
  ownStack = region.AllocationBase;
  for (at = (const char*)system.lpMinimumApplicationAddress; at < (const char*)system.lpMaximumApplicationAddress;
       at = (const char*)region.BaseAddress + region.RegionSize) {
    const char *p, *end;
    if (VirtualQuery(at, &region, sizeof region) == 0) break;
    if (region.State != MEM_COMMIT || region.Type != MEM_PRIVATE) continue;
    if ((region.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) == 0 || (region.Protect & PAGE_GUARD) != 0) {
      continue;
    }
    if (Skipped(region.AllocationBase, ownStack)) continue;
    end = (const char*)region.BaseAddress + region.RegionSize;
    for (p = (const char*)region.BaseAddress; p + n <= end; ++p) {
      if (*p == needle[0] && memcmp(p, needle, n) == 0) ++found;
    }
  }
  return found;
}

/* At process termination, after the library's detach: any of these texts still found ends the
 * process with FoundAtExitStatus instead of the status it was given. */
__declspec(dllexport) void KeyScan_SearchAtExit(const char* needle) {
  if (needleCount < MaxNeedles && strlen(needle) < NeedleRoom) strcpy(needles[needleCount++], needle);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  int i;
  (void)instance;
  if (reason != DLL_PROCESS_DETACH || reserved == NULL) return TRUE;
  for (i = 0; i < needleCount; ++i) {
    if (KeyScan_Count(needles[i], strlen(needles[i])) != 0) TerminateProcess(GetCurrentProcess(), FoundAtExitStatus);
  }
  return TRUE;
}

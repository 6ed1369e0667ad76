// The call lock on Windows: the system's SRWLOCK, and beside it the thread that holds it.
#include "library/call_lock.h"

#include <windows.h>

#include <atomic>

namespace velmora::call_lock {
namespace {

SRWLOCK lock = SRWLOCK_INIT;
using ShutdownQuery = BOOLEAN(WINAPI*)(void);
ShutdownQuery shutdownInProgress = nullptr;
// The thread that holds the lock, 0 when none does. Only the holder writes its own identifier
// and clears it before it releases, so a thread reads its own identifier here exactly when it
// holds the lock (thread-local storage would cost the DLL a slot of the process's).
std::atomic<DWORD> owner{0};

}  // namespace

void Lock() noexcept {
  AcquireSRWLockExclusive(&lock);
  owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void Unlock() noexcept {
  owner.store(0, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&lock);
}

bool HeldByThisThread() noexcept { return owner.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

// At process termination the system has killed every other thread wherever it was: inside a
// call, holding the lock, or inside the system's own wait structures for it, which releasing
// the lock would touch (wine's spin on such a structure, left held, hangs the exit for good).
// A call then touches neither the lock nor anything else.
bool TakeUnlessHeld() noexcept {
  if (HeldByThisThread()) return false;
  if (shutdownInProgress != nullptr && shutdownInProgress()) return false;
  Lock();
  return true;
}

void AttachProcess() noexcept {
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    shutdownInProgress = reinterpret_cast<ShutdownQuery>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
  }
}

}  // namespace velmora::call_lock

// The lock every call of the five functions, and a key's creation, holds: one for the process,
// initialised at compile time, so loading the library allocates nothing for it. One file a
// platform: call_lock_posix.cpp (one atomic word and a futex) and call_lock_windows.cpp (an
// SRWLOCK). Which guarantee each part keeps is written beside it there.
#pragma once

namespace velmora::call_lock {

// Takes the lock, waiting as long as another thread holds it.
void Lock() noexcept;
// Releases the lock this thread holds.
void Unlock() noexcept;
// Whether this thread holds the lock, exact at any instruction (a signal handler that calls
// exit or fork asks it).
bool HeldByThisThread() noexcept;
// A call's way in: takes the lock and answers true; false, without waiting or taking it, when
// this thread holds it already (a device library that calls back from inside the first call),
// and on Windows at process termination, when other threads may have been killed holding it.
bool TakeUnlessHeld() noexcept;

#if defined(_WIN32)
// From DllMain at DLL_PROCESS_ATTACH: what the lock needs to recognise process termination.
void AttachProcess() noexcept;
#endif

}  // namespace velmora::call_lock

// The process's one context and the lock every exported call holds, with what a host process
// does around them: exit while other threads are inside calls, fork, unload, and (on Windows)
// process termination after other threads were killed inside calls.
#pragma once

#include "context/cipher_context.h"

namespace velmora {

// Holds the call lock for its scope. Held() answers false, and the caller must touch nothing,
// when the calling thread holds the lock already (a device library that calls back into the
// library from inside the first call: waiting would never end), and on Windows at process
// termination, when other threads may have been killed holding the lock (or inside the
// system's wait for it), which is then not touched.
class CallLock {
 public:
  CallLock() noexcept;
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  bool Held() const noexcept { return held_; }

 private:
  bool held_;
};

// Under the lock: true once the context has been torn down (at exit or unload); every call
// then answers "not ready" and touches nothing else.
bool TornDown() noexcept;

// Under the lock: builds the context on the first call of the process and returns it. If
// construction runs out of memory it returns nullptr, nothing is kept, and the next call tries
// again (asking the device library again).
CipherContext* GetContext();

// Takes the lock, wipes and destroys the context, and leaves the torn-down state. Linux runs it
// through the library's exit list (at exit, or when the library is unloaded); Windows from
// DllMain when the library is unloaded, never at process termination. A process that exits
// from inside a call (a device library or a new-handler that calls exit) runs it on the thread
// that holds the lock: then nothing else can be inside a call, and it wipes and destroys the
// context without waiting for the lock it holds.
void TearDownContext() noexcept;

#if defined(_WIN32)
// From DllMain at DLL_PROCESS_ATTACH: looks up what the lock needs to recognise process
// termination.
void AttachProcess() noexcept;
// From DllMain at DLL_THREAD_DETACH, on the thread that ends: a thread that ends inside a call
// (ExitThread in the device library, during the first call) unwinds nothing, and the lock it
// holds is released here. The context was not built yet, and the next call builds it.
void DetachThread() noexcept;
#endif

}  // namespace velmora

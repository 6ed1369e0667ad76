// The keys hosts hold, by handle: which are alive, the use of one by any number of threads at
// once, its destruction, and the wiping of those still alive when the library goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/cipher_key.h"

namespace velmora::key_registry {

// A handle is a number, never a pointer the library follows: a slot's index and the generation
// of the slot's current key, so a destroyed key's handle, or a pointer that never was a handle,
// finds no key (until a slot has been reused GenerationCount times, in a round over every slot).
using Handle = std::uintptr_t;

enum class Added { Ok, NoMemory, TornDown };
// Registers key (which the registry then owns) and gives its handle; on any result but Ok the key
// is destroyed. The one step that takes the registry's lock.
Added Add(CipherKey* key, Handle& handle) noexcept;

// The key of a live handle, held for the scope of one call; Get() is nullptr for a handle that is
// not alive. Lock-free: a count of users in the handle's slot (in the calling thread's stripe),
// so that a key destroyed (or torn down) while a call is using it goes when that call is done.
class Use {
 public:
  explicit Use(Handle handle) noexcept;
  ~Use();
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  const CipherKey* Get() const noexcept { return key_; }

 private:
  void* page_ = nullptr;
  std::size_t at_ = 0;
  std::size_t stripe_ = 0;
  const CipherKey* key_ = nullptr;
};

// Ends a live handle: its key is wiped and freed now, or by the last call still using it. False
// when the handle is not alive (destroyed already, or never a handle). Lock-free.
bool Remove(Handle handle) noexcept;

// Ends every live handle, and no key is added afterwards. Linux runs it through the library's
// exit list (at exit, or at unload), Windows from DllMain at unload. At process termination on
// Windows (terminating: other threads killed wherever they were, perhaps holding the heap's lock
// or the registry's) it takes no lock and frees nothing: it wipes every key's material in place.
void TearDown(bool terminating) noexcept;

}  // namespace velmora::key_registry

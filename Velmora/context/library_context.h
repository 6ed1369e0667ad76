// The process's one context, bound to the imported device identity library.
#pragma once

#include "context/cipher_context.h"

namespace velmora {

// Builds the context on the first call of the process (once, even when first calls race) and
// returns it. If construction runs out of memory it throws, and the next call tries again.
CipherContext& GetContext();

}  // namespace velmora

// The depths the dead-stack wipe reaches after each call of a key, for this build: figures of their own, apart from the
// calls that use them, since they follow the compiler and the engines rather than the calls' logic.
#pragma once

#include <cstddef>

#include "crypto/aes/aes256_cbc.h"

namespace velmora {

// How many bytes below its caller's stack pointer the work of a key's calls (CipherKey) writes:
// its creation, which derives the key, and its encode and decode. The dead-stack wipe after each
// call reaches exactly this far and no further, so that a call writes nothing a host's stack
// would not have held without the wipe. Measured for each build (stack_depths.cpp);
// stack_depth_test checks the figures on every build. The five functions' calls run on a key
// too, and so share its figures.
enum class KeyCall { Create, Encode, Decode };
std::size_t DeadStackDepth(aes::Path path, KeyCall call) noexcept;

}  // namespace velmora

// What the CPU offers of the vector instructions the hex armour and the zero-byte search use,
// asked once of CPUID by each caller that caches its choice. False on a non-x86 build.
#pragma once

namespace velmora::cpu {

bool HasSse2() noexcept;
bool HasSsse3() noexcept;
// The CPU's flag and an operating system that saves the YMM registers.
bool HasAvx2() noexcept;

}  // namespace velmora::cpu

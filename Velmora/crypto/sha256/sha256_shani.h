// SHA-256's compression function with the x86 SHA extensions (sha256rnds2, sha256msg1 and
// sha256msg2). Only the function in sha256_shani.cpp carries the CPU-feature attributes; callers
// ask sha256::IsAvailable(sha256::Path::ShaNi) first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::sha256_shani {

void Compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;

}  // namespace velmora::sha256_shani

// SHA-256's compression function in portable C++: for any CPU, and the model the faster
// engine is checked against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::sha256_portable {

void Compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;

}  // namespace velmora::sha256_portable

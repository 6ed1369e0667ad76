// SHA-256 (FIPS 180-4) of the library's own, for the key derivation, and the table of its
// engines: portable code for any CPU and the SHA extensions where the CPU has them. Nothing of
// another library binds into it, so a host that brings functions of OpenSSL's names (or its own
// sha256.c) cannot change the digest. Every engine gives the same bytes and none branches on or
// indexes memory with the message: the key material is secret.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/runtime/path_table.h"

namespace velmora {

inline constexpr std::size_t Sha256DigestBytes = 32;
inline constexpr std::size_t Sha256BlockBytes = 64;

namespace sha256 {

// The round constants: the first 32 bits of the fractional parts of the cube roots of the first
// 64 primes (FIPS 180-4, 4.2.2).
inline constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The engines, each in its own file (sha256_portable, sha256_shani): the rows of Paths
// (sha256.cpp), from the fallback to the fastest.
enum class Path : unsigned char { Portable, ShaNi };
inline constexpr Path Fallback = Path::Portable;

// What each engine does: the compression function over count whole blocks, state the eight
// words H0..H7.
struct Engine {
  void (*compress)(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;
};

extern cpu::PathFamily<Path, Engine> Paths;
inline auto& FamilyOf(Path) noexcept { return Paths; }
inline Path Active() noexcept { return Paths.Active(); }
using cpu::IsAvailable, cpu::Name, cpu::Select;

}  // namespace sha256

// The digest of size bytes, on the active engine or on a given one (which must be available).
// The working state and the padded last blocks are wiped before it returns.
void Sha256(const std::uint8_t* bytes, std::size_t size, std::uint8_t digest[Sha256DigestBytes]) noexcept;
void Sha256(sha256::Path path, const std::uint8_t* bytes, std::size_t size,
            std::uint8_t digest[Sha256DigestBytes]) noexcept;

}  // namespace velmora

// The digest over the engines' compression functions: the message's whole blocks straight from
// the caller, the padding (0x80, zeros, the length in bits) in one or two blocks of the stack
// that are wiped after; and the table of the engines.
#include "crypto/sha256/sha256.h"

#include <cstring>

#include "crypto/runtime/secure_bytes.h"
#include "crypto/sha256/sha256_portable.h"
#include "crypto/sha256/sha256_shani.h"

namespace velmora {
namespace {

#if defined(VELMORA_X86)
constexpr bool ShaNiBuilt = true;
#else
constexpr bool ShaNiBuilt = false;
#endif

constexpr cpu::PathRow<sha256::Engine> Rows[] = {
    {"portable", {}, true, {sha256_portable::Compress}},
    {"sha-ni", {.sse2 = true, .ssse3 = true, .sse41 = true, .sha = true}, ShaNiBuilt, {sha256_shani::Compress}},
};
static_assert(cpu::WellFormed(Rows) && cpu::RowIs(Rows, sha256::Path::ShaNi, "sha-ni"));

// H0..H7 before the first block (FIPS 180-4, 5.3.3).
constexpr std::uint32_t InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void Digest(const sha256::Engine& engine, const std::uint8_t* bytes, std::size_t size,
            std::uint8_t digest[Sha256DigestBytes]) noexcept {
  std::uint32_t state[8];
  std::memcpy(state, InitialState, sizeof state);
  const std::size_t whole = size / Sha256BlockBytes;
  if (whole != 0) engine.compress(state, bytes, whole);

  // The rest of the message, 0x80, and the length in bits at the end of the last block: one
  // block when the rest leaves room for the nine bytes, else two. The length is public.
  std::uint8_t last[2 * Sha256BlockBytes] = {};
  const std::size_t rest = size - whole * Sha256BlockBytes;
  if (rest != 0) std::memcpy(last, bytes + whole * Sha256BlockBytes, rest);
  last[rest] = 0x80;
  const std::size_t lastBlocks = rest < Sha256BlockBytes - 8 ? 1 : 2;
  const std::uint64_t bits = static_cast<std::uint64_t>(size) << 3;
  for (int i = 0; i < 8; ++i) {
    last[lastBlocks * Sha256BlockBytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  engine.compress(state, last, lastBlocks);

  for (std::size_t i = 0; i < Sha256DigestBytes; ++i) {
    digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  }
  Wipe(last, sizeof last);
  Wipe(state, sizeof state);
}

}  // namespace

constinit cpu::PathFamily<sha256::Path, sha256::Engine> sha256::Paths(Rows);

void Sha256(const std::uint8_t* bytes, std::size_t size, std::uint8_t digest[Sha256DigestBytes]) noexcept {
  Digest(sha256::Paths.ActiveFunctions(), bytes, size, digest);
}

void Sha256(sha256::Path path, const std::uint8_t* bytes, std::size_t size,
            std::uint8_t digest[Sha256DigestBytes]) noexcept {
  Digest(sha256::Paths.FunctionsOf(path), bytes, size, digest);
}

}  // namespace velmora

// The portable compression function: FIPS 180-4, 6.2.2, with the message schedule kept as a
// ring of 16 words. Rotations, additions and logic only: nothing depends on the message but
// the values computed.
#include "crypto/sha256/sha256_portable.h"

#include "crypto/runtime/secure_bytes.h"
#include "crypto/sha256/sha256.h"

namespace velmora::sha256_portable {
namespace {

constexpr std::uint32_t Rotate(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

constexpr std::uint32_t LoadBigEndian(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace

// The chaining words are worked on in a local copy, wiped with the schedule: the caller's state
// may alias the message (both are bytes to the compiler), so otherwise the compiler keeps copies
// of its own on the stack, where the final words would stay after the call.
void Compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept {
  std::uint32_t w[16];
  std::uint32_t chain[8];
  for (int i = 0; i < 8; ++i) chain[i] = state[i];
  for (; count != 0; --count, blocks += Sha256BlockBytes) {
    std::uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
    std::uint32_t e = chain[4], f = chain[5], g = chain[6], h = chain[7];
    for (int i = 0; i < 64; ++i) {
      if (i < 16) {
        w[i] = LoadBigEndian(blocks + 4 * i);
      } else {
        const std::uint32_t before15 = w[(i - 15) & 15], before2 = w[(i - 2) & 15];
        w[i & 15] += (Rotate(before15, 7) ^ Rotate(before15, 18) ^ (before15 >> 3)) + w[(i - 7) & 15] +
                     (Rotate(before2, 17) ^ Rotate(before2, 19) ^ (before2 >> 10));
      }
      const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) +
                               sha256::RoundConstants[i] + w[i & 15];
      const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
    chain[5] += f;
    chain[6] += g;
    chain[7] += h;
  }
  for (int i = 0; i < 8; ++i) state[i] = chain[i];
  Wipe(chain, sizeof chain);
  Wipe(w, sizeof w);
}

}  // namespace velmora::sha256_portable

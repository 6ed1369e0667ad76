// See decryption_floors.h. Each figure is the best of the repetitions (the floor is what the
// machine can do, not what it does on average), in ns per byte. The loops over the blocks in
// flight are unrolled in every build (-O2 leaves them in memory otherwise).
#include "decryption_floors.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "crypto/runtime/cpu_features.h"

namespace velmora::bench {
namespace {

// A multiple of both loop steps, 128 and 256 bytes, so the floors need no tail loop: 4096 / 128 is
// 32 steps, 4096 / 256 is 16.
constexpr std::size_t Bytes = 4096;
// The 64-byte alignment is what the aligned 512-bit loads and stores need; they fault on less.
// Each measured body decrypts this buffer in place and nothing refills it, so a call works on what
// the previous one left. That doesn't skew the figures, as the AES instructions take the same time
// for any data.
alignas(64) std::uint8_t data[Bytes];

// Eight independent blocks a step, each through the fourteen rounds.
__attribute__((target("aes,sse2"))) void FloorAesNi(const std::uint8_t* rounds) {
  for (std::size_t offset = 0; offset < Bytes; offset += 128) {
    auto* blocks = reinterpret_cast<__m128i*>(data + offset);
    __m128i state[8];
    _Pragma("GCC unroll 16") for (int k = 0; k < 8; ++k) state[k] =
        _mm_xor_si128(_mm_load_si128(blocks + k), _mm_load_si128(reinterpret_cast<const __m128i*>(rounds)));
    for (int round = 1; round < 14; ++round) {
      // An aligned load, so rounds must be 16-byte aligned. The schedule is 15 round keys of 16
      // bytes: key 0 is XORed in first, 1 to 13 go through this loop, and 14 sits at byte 16 * 14
      // = 224.
      const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i*>(rounds + 16 * round));
      _Pragma("GCC unroll 16") for (auto& s : state) s = _mm_aesdec_si128(s, key);
    }
    const __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(rounds + 224));
    _Pragma("GCC unroll 16") for (int k = 0; k < 8; ++k)
        _mm_store_si128(blocks + k, _mm_aesdeclast_si128(state[k], last));
  }
}

// Eight registers of two blocks each, so 16 blocks in flight; each round key is copied into both
// 128-bit lanes.
__attribute__((target("aes,avx2,vaes"))) void FloorVaes256(const std::uint8_t* rounds) {
  for (std::size_t offset = 0; offset < Bytes; offset += 256) {
    auto* blocks = reinterpret_cast<__m256i*>(data + offset);
    __m256i state[8];
    const __m256i first = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(rounds)));
    _Pragma("GCC unroll 16") for (int k = 0; k < 8; ++k) state[k] =
        _mm256_xor_si256(_mm256_load_si256(blocks + k), first);
    for (int round = 1; round < 14; ++round) {
      const __m256i key =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(rounds + 16 * round)));
      _Pragma("GCC unroll 16") for (auto& s : state) s = _mm256_aesdec_epi128(s, key);
    }
    const __m256i last = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(rounds + 224)));
    _Pragma("GCC unroll 16") for (int k = 0; k < 8; ++k)
        _mm256_store_si256(blocks + k, _mm256_aesdeclast_epi128(state[k], last));
  }
  // Clears the upper register halves, so that SSE code running next pays no transition penalty.
  _mm256_zeroupper();
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) inline __m512i Broadcast(const std::uint8_t* key) {
  // With all 16 mask bits set no element is zeroed: the round key lands in all four 128-bit lanes.
  return _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(key)));
}

// Four registers of four blocks: 16 blocks in flight, as in the 256-bit loop, with half the
// instructions.
__attribute__((target("aes,avx2,vaes,avx512f"))) void FloorVaes512(const std::uint8_t* rounds) {
  for (std::size_t offset = 0; offset < Bytes; offset += 256) {
    std::uint8_t* blocks = data + offset;
    __m512i state[4];
    const __m512i first = Broadcast(rounds);
    _Pragma("GCC unroll 16") for (int k = 0; k < 4; ++k) state[k] =
        _mm512_xor_si512(_mm512_load_si512(blocks + 64 * k), first);
    for (int round = 1; round < 14; ++round) {
      const __m512i key = Broadcast(rounds + 16 * round);
      _Pragma("GCC unroll 16") for (auto& s : state) s = _mm512_aesdec_epi128(s, key);
    }
    const __m512i last = Broadcast(rounds + 224);
    _Pragma("GCC unroll 16") for (int k = 0; k < 4; ++k)
        _mm512_store_si512(blocks + 64 * k, _mm512_aesdeclast_epi128(state[k], last));
  }
  _mm256_zeroupper();
}
#endif

// The best of the repetitions, each as many calls as take about 20 ms.
template <typename Body>
double BestNsPerByte(Body body, int repetitions) {
  using Clock = std::chrono::steady_clock;
  // Doubles the batch until it runs longer than 5 ms, then takes four times that. For a body of 1
  // us, 4096 calls take 4.1 ms and 8192 take 8.2 ms, so each repetition makes 32768 calls, about
  // 33 ms.
  long calls = 1;
  for (;;) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) body();
    if (Clock::now() - start > std::chrono::milliseconds(5)) break;
    calls *= 2;
  }
  calls *= 4;
  double best = 1e30;
  for (int r = 0; r < std::max(repetitions, 3); ++r) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
      body();
      // Tells the compiler that the buffer may be read and changed here, so it can't drop or merge
      // the work of successive calls.
      __asm__ __volatile__("" : : "r"(data) : "memory");
    }
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls / Bytes);
  }
  return best;
}

}  // namespace

void PrintDecryptionFloors(const Aes256CbcKey& key, int repetitions) {
  const cpu::Features features = cpu::Probe();
  std::printf("\nCBC decryption at %zu bytes, best of %d, ns per byte (the core's, not through the library)\n", Bytes,
              std::max(repetitions, 3));
  for (const aes::Path path : aes::Paths.All()) {
    if (!aes::IsAvailable(path)) continue;
    std::printf("  path %-10s %7.4f\n", aes::Name(path),
                BestNsPerByte([&] { DecryptCbc(path, key, data, Bytes); }, repetitions));
  }
  // Each floor that runs overwrites these two, so the calls below must stay in order of rising
  // register width for the last one to be the widest.
  double widest = 0;
  const char* widestName = nullptr;
  const auto floor = [&](const char* name, bool has, auto body) {
    // Must come before the body runs: an instruction the CPU lacks would end the program.
    if (!has) return;
    widest = BestNsPerByte(body, repetitions);
    widestName = name;
    std::printf("  floor %-9s %7.4f\n", name, widest);
  };
  floor("aes-ni x8", features.aesNi, [&] { FloorAesNi(key.decryptRounds); });
  floor("vaes-256", features.vaes && features.avx2, [&] { FloorVaes256(key.decryptRounds); });
#if defined(__x86_64__)
  floor("vaes-512", features.vaes && features.avx512f, [&] { FloorVaes512(key.decryptRounds); });
#endif
  // Without a floor, widest is still 0 and the ratio would divide by it.
  if (widestName != nullptr) {
    const double active = BestNsPerByte([&] { DecryptCbc(key, data, Bytes); }, repetitions);
    std::printf("  active path (%s) over the %s floor: %.2f\n", aes::Name(aes::Active()), widestName, active / widest);
  }
}

}  // namespace velmora::bench

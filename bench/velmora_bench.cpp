// Velmora against OpenSSL and against the AES work itself, in one program that builds for Linux
// and for both Windows DLLs (run under wine). For each text size it times:
//   velmora   the exported functions: encode with its getter, decode with its getter;
//   openssl   OpenSSL the plain way: one EVP context keyed once, per call the
//             vector reset and one update over the zero-padded text in a work buffer, a
//             table-driven hex armour, the result copied out;
//   tightest  OpenSSL done the tightest way: the same context, a 256-entry table for the hex,
//             everything written straight into the caller's buffer, no work buffer, no allocation;
//   aes       the AES work alone: one EVP update over the padded bytes, nothing else;
//   own aes   Velmora's own CBC over the same bytes (the core's, not through the library), to
//             tell its cipher from the rest of a call.
// Times are medians over repetitions, reported in ns per text byte, with the ratios of Velmora to
// each of the others (below 1: Velmora is faster). Then the ratios the library's speed is judged
// by: a 16-byte round over the AES-NI floor, the dead-stack wipe's share of a call, decryption
// over the widest floor this CPU has, and rounds from 1 to 8 threads over one thread's; with the
// keys' table, a 16-byte round through a key over the same floor and keys from 1 to 8 threads.
//   velmora_bench [--repetitions N] [--min-time SECONDS] [--only PART-OF-A-CASE-NAME]
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_BENCH_X86 1
#endif
#include <atomic>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#include "Velmora.h"
#include "context/cipher_context.h"
#include "context/key_derivation.h"
#include "context/stack_depths.h"
#include "crypto/aes/aes256_cbc.h"
#include "crypto/codec/hex_armour.h"
#include "crypto/codec/text_codec.h"
#include "crypto/runtime/dead_stack_wipe.h"
#include "crypto/runtime/secure_bytes.h"
#include "decryption_floors.h"
#include "library/imported_identity.h"

namespace {

constexpr const char* UserText = "benchmark user";
constexpr int Sizes[] = {16, 64, 512, 4096};
constexpr int SizeCount = static_cast<int>(std::size(Sizes));

// Keeps the compiler from dropping work whose result nothing reads.
inline void Touch(const void* data) { __asm__ __volatile__("" : : "r"(data) : "memory"); }

std::string TextOf(int size) {
  std::string text(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  return text;
}

// ---- OpenSSL ------------------------------------------------------------------------------

struct HexTables {
  std::array<std::uint16_t, 256> pairs{};
  std::array<std::int8_t, 256> values{};
  HexTables() {
    const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      pairs[b] = static_cast<std::uint16_t>(static_cast<unsigned char>(digits[b >> 4]) |
                                            (static_cast<unsigned char>(digits[b & 15]) << 8));
    }
    values.fill(-1);
    for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) values['a' + c] = values['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  // bytes may sit in the second half of out: byte i is read before characters 2i, 2i + 1.
  void Write(const unsigned char* bytes, std::size_t size, char* out) const {
    for (std::size_t i = 0; i < size; ++i) std::memcpy(out + 2 * i, &pairs[bytes[i]], 2);
  }
  void Read(const char* hex, std::size_t bytes, unsigned char* out) const {
    for (std::size_t i = 0; i < bytes; ++i) {
      out[i] = static_cast<unsigned char>((values[static_cast<unsigned char>(hex[2 * i])] << 4) |
                                          values[static_cast<unsigned char>(hex[2 * i + 1])]);
    }
  }
};

struct Openssl {
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
  unsigned char iv[16];
  HexTables hex;
  std::vector<unsigned char> work = std::vector<unsigned char>(8224);

  Openssl(const unsigned char* key, const unsigned char* vector) {
    std::memcpy(iv, vector, 16);
    EVP_EncryptInit_ex(encrypt, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_DecryptInit_ex(decrypt, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(encrypt, 0);
    EVP_CIPHER_CTX_set_padding(decrypt, 0);
  }
  ~Openssl() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
  Openssl(const Openssl&) = delete;
  Openssl& operator=(const Openssl&) = delete;

  // The plain way: through a work buffer, the result copied out.
  void Encode(const char* text, std::size_t size, char* out) {
    const std::size_t padded = velmora::PaddedLength(size);
    std::memcpy(work.data(), text, size);
    std::memset(work.data() + size, 0, padded - size);
    int written = 0;
    EVP_EncryptInit_ex(encrypt, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(encrypt, work.data(), &written, work.data(), static_cast<int>(padded));
    hex.Write(work.data(), padded, out);
    out[2 * padded] = '\0';
  }
  void Decode(const char* cipher, std::size_t length, char* out) {
    const std::size_t bytes = length / 2;
    hex.Read(cipher, bytes, work.data());
    int written = 0;
    EVP_DecryptInit_ex(decrypt, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(decrypt, work.data(), &written, work.data(), static_cast<int>(bytes));
    const void* zero = std::memchr(work.data(), 0, bytes);
    const std::size_t size = zero ? static_cast<const unsigned char*>(zero) - work.data() : bytes;
    std::memcpy(out, work.data(), size);
    out[size] = '\0';
  }

  // The tightest way: the full blocks of the text are encrypted from where they are into the
  // second half of the caller's buffer, the padded last block after them, then the hex is
  // expanded in place from the start.
  void TightEncode(const char* text, std::size_t size, char* out) {
    const std::size_t padded = velmora::PaddedLength(size);
    const std::size_t whole = size / 16 * 16;
    auto* blocks = reinterpret_cast<unsigned char*>(out + padded);
    unsigned char last[16] = {};
    std::memcpy(last, text + whole, size - whole);
    int written = 0;
    EVP_EncryptInit_ex(encrypt, nullptr, nullptr, nullptr, iv);
    if (whole != 0) {
      EVP_EncryptUpdate(encrypt, blocks, &written, reinterpret_cast<const unsigned char*>(text),
                        static_cast<int>(whole));
    }
    EVP_EncryptUpdate(encrypt, blocks + whole, &written, last, 16);
    hex.Write(blocks, padded, out);
    out[2 * padded] = '\0';
  }
  // The hex is read straight into the caller's buffer (room for the padded blocks) and
  // decrypted there.
  void TightDecode(const char* cipher, std::size_t length, char* out) {
    const std::size_t bytes = length / 2;
    auto* plain = reinterpret_cast<unsigned char*>(out);
    hex.Read(cipher, bytes, plain);
    int written = 0;
    EVP_DecryptInit_ex(decrypt, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(decrypt, plain, &written, plain, static_cast<int>(bytes));
    const void* zero = std::memchr(plain, 0, bytes);
    out[zero ? static_cast<const unsigned char*>(zero) - plain : bytes] = '\0';
  }

  // The AES work alone, in place over size bytes.
  void AesEncrypt(unsigned char* data, std::size_t size) {
    int written = 0;
    EVP_EncryptUpdate(encrypt, data, &written, data, static_cast<int>(size));
  }
  void AesDecrypt(unsigned char* data, std::size_t size) {
    int written = 0;
    EVP_DecryptUpdate(decrypt, data, &written, data, static_cast<int>(size));
  }
};

// ---- The floors: AES-NI and VAES loops over the bare cipher ---------------------------------
// The least AES-256-CBC work can cost on this CPU, written here with intrinsics so that the
// ratios are over what the hardware does, not over another library: CBC encryption is serial,
// one block after another; CBC decryption is parallel, with 8 blocks in flight per lane width.

#if defined(VELMORA_BENCH_X86)
#define VELMORA_BENCH_AES __attribute__((target("aes,sse4.1")))
#define VELMORA_BENCH_VAES __attribute__((target("aes,vaes,avx2")))
#define VELMORA_BENCH_VAES512 __attribute__((target("aes,vaes,avx512f")))

struct FloorKey {
  __m128i encrypt[15];
  __m128i decrypt[15];
};

VELMORA_BENCH_AES __m128i ExpandStep(__m128i previous, __m128i assist) {
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  return _mm_xor_si128(previous, assist);
}

// The standard AES-256 schedule (FIPS 197), and the equivalent inverse one for aesdec.
VELMORA_BENCH_AES FloorKey ExpandFloorKey(const unsigned char* key) {
  FloorKey k;
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  k.encrypt[0] = a;
  k.encrypt[1] = b;
#define VELMORA_BENCH_ROUND(i, rcon)                                              \
  a = ExpandStep(a, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, rcon), 0xff)); \
  k.encrypt[i] = a;                                                               \
  if (i + 1 < 15) {                                                               \
    b = ExpandStep(b, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xaa));  \
    k.encrypt[i + 1] = b;                                                         \
  }
  VELMORA_BENCH_ROUND(2, 0x01)
  VELMORA_BENCH_ROUND(4, 0x02)
  VELMORA_BENCH_ROUND(6, 0x04)
  VELMORA_BENCH_ROUND(8, 0x08)
  VELMORA_BENCH_ROUND(10, 0x10)
  VELMORA_BENCH_ROUND(12, 0x20)
  a = ExpandStep(a, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, 0x40), 0xff));
  k.encrypt[14] = a;
#undef VELMORA_BENCH_ROUND
  k.decrypt[0] = k.encrypt[14];
  for (int i = 1; i < 14; ++i) k.decrypt[i] = _mm_aesimc_si128(k.encrypt[14 - i]);
  k.decrypt[14] = k.encrypt[0];
  return k;
}

VELMORA_BENCH_AES void FloorEncrypt(const FloorKey& k, const unsigned char* iv, unsigned char* data, std::size_t size) {
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (std::size_t at = 0; at < size; at += 16) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), chain);
    x = _mm_xor_si128(x, k.encrypt[0]);
    for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, k.encrypt[r]);
    chain = _mm_aesenclast_si128(x, k.encrypt[14]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + at), chain);
  }
}

// One block at a time where fewer than 8 are left.
VELMORA_BENCH_AES void FloorDecryptTail(const FloorKey& k, __m128i& chain, unsigned char* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i x = _mm_xor_si128(c, k.decrypt[0]);
    for (int r = 1; r < 14; ++r) x = _mm_aesdec_si128(x, k.decrypt[r]);
    x = _mm_aesdeclast_si128(x, k.decrypt[14]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + at), _mm_xor_si128(x, chain));
    chain = c;
  }
}

// AES-NI, 8 blocks in flight.
VELMORA_BENCH_AES void FloorDecrypt8(const FloorKey& k, const unsigned char* iv, unsigned char* data,
                                     std::size_t size) {
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  std::size_t at = 0;
  for (; at + 128 <= size; at += 128) {
    __m128i c[8], x[8];
    for (int j = 0; j < 8; ++j) {
      c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * j));
      x[j] = _mm_xor_si128(c[j], k.decrypt[0]);
    }
    for (int r = 1; r < 14; ++r) {
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesdec_si128(x[j], k.decrypt[r]);
    }
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_aesdeclast_si128(x[j], k.decrypt[14]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + at + 16 * j), _mm_xor_si128(x[j], j == 0 ? chain : c[j - 1]));
    }
    chain = c[7];
  }
  FloorDecryptTail(k, chain, data + at, size - at);
}

// VAES on 256-bit registers: 8 registers of 2 blocks, 16 blocks in flight.
VELMORA_BENCH_VAES void FloorDecryptVaes256(const FloorKey& k, const unsigned char* iv, unsigned char* data,
                                            std::size_t size) {
  __m256i keys[15];
  for (int r = 0; r < 15; ++r) keys[r] = _mm256_broadcastsi128_si256(k.decrypt[r]);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  std::size_t at = 0;
  for (; at + 256 <= size; at += 256) {
    __m256i c[8], x[8];
    for (int j = 0; j < 8; ++j) {
      c[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32 * j));
      x[j] = _mm256_xor_si256(c[j], keys[0]);
    }
    for (int r = 1; r < 14; ++r) {
      for (int j = 0; j < 8; ++j) x[j] = _mm256_aesdec_epi128(x[j], keys[r]);
    }
    // The previous ciphertext block of each: the stream shifted by one block.
    const __m256i first = _mm256_inserti128_si256(_mm256_zextsi128_si256(chain),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), 1);
    for (int j = 0; j < 8; ++j) {
      const __m256i previous =
          j == 0 ? first : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32 * j - 16));
      x[j] = _mm256_xor_si256(_mm256_aesdeclast_epi128(x[j], keys[14]), previous);
    }
    chain = _mm256_extracti128_si256(c[7], 1);
    for (int j = 0; j < 8; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + at + 32 * j), x[j]);
  }
  FloorDecryptTail(k, chain, data + at, size - at);
}

// VAES on 512-bit registers: 8 registers of 4 blocks, 32 blocks in flight. (GCC 12's own
// AVX-512 headers warn of their placeholder operands.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
VELMORA_BENCH_VAES512 void FloorDecryptVaes512(const FloorKey& k, const unsigned char* iv, unsigned char* data,
                                               std::size_t size) {
  __m512i keys[15];
  for (int r = 0; r < 15; ++r)
    keys[r] = _mm512_shuffle_i32x4(_mm512_zextsi128_si512(k.decrypt[r]), _mm512_zextsi128_si512(k.decrypt[r]), 0);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  std::size_t at = 0;
  for (; at + 512 <= size; at += 512) {
    __m512i c[8], x[8];
    for (int j = 0; j < 8; ++j) {
      c[j] = _mm512_loadu_si512(data + at + 64 * j);
      x[j] = _mm512_xor_si512(c[j], keys[0]);
    }
    for (int r = 1; r < 14; ++r) {
      for (int j = 0; j < 8; ++j) x[j] = _mm512_aesdec_epi128(x[j], keys[r]);
    }
    __m512i previous[8];
    previous[0] = _mm512_inserti32x4(_mm512_zextsi128_si512(chain),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), 1);
    previous[0] = _mm512_inserti32x4(previous[0], _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16)), 2);
    previous[0] = _mm512_inserti32x4(previous[0], _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 32)), 3);
    for (int j = 1; j < 8; ++j) previous[j] = _mm512_loadu_si512(data + at + 64 * j - 16);
    for (int j = 0; j < 8; ++j) x[j] = _mm512_xor_si512(_mm512_aesdeclast_epi128(x[j], keys[14]), previous[j]);
    chain = _mm512_castsi512_si128(_mm512_shuffle_i32x4(c[7], c[7], 0xff));
    for (int j = 0; j < 8; ++j) _mm512_storeu_si512(data + at + 64 * j, x[j]);
  }
  FloorDecryptTail(k, chain, data + at, size - at);
}
#pragma GCC diagnostic pop

using FloorDecryption = void (*)(const FloorKey&, const unsigned char*, unsigned char*, std::size_t);
struct Floor {
  const char* name;
  FloorDecryption decrypt;
};

// The widest decryption this CPU (and its system, for the wider registers) offers.
Floor WidestFloor() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("vaes") && __builtin_cpu_supports("avx512f")) return {"VAES 512-bit", FloorDecryptVaes512};
  if (__builtin_cpu_supports("vaes") && __builtin_cpu_supports("avx2")) return {"VAES 256-bit", FloorDecryptVaes256};
  return {"AES-NI 8 blocks", FloorDecrypt8};
}
bool FloorAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}
#endif

// ---- Timing -------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double SecondsFor(const std::function<void()>& body, long iterations) {
  const auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Case {
  std::string name;
  std::function<void()> body;
  long iterations = 1;
  std::vector<double> nanoseconds = {};  // per call, one a repetition

  double Median() {
    std::vector<double> sorted = nanoseconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

// Each case gets as many calls a repetition as fill minTime; the repetitions take turns over
// all cases, so that a slow spell of the machine spreads over them instead of hitting one.
void Run(std::vector<Case>& cases, int repetitions, double minTime) {
  for (Case& c : cases) {
    long n = 1;
    for (double seconds = 0; (seconds = SecondsFor(c.body, n)) < minTime / 8;) n *= 2;
    c.iterations = std::max(1L, static_cast<long>(n * (minTime / std::max(SecondsFor(c.body, n), 1e-9))));
  }
  for (int r = 0; r < repetitions; ++r) {
    for (Case& c : cases) c.nanoseconds.push_back(1e9 * SecondsFor(c.body, c.iterations) / c.iterations);
  }
}

const char* Platform() {
#if defined(_WIN64)
  return "Windows x86-64 (under wine when run here)";
#elif defined(_WIN32)
  return "Windows x86 32-bit (under wine when run here)";
#elif defined(__x86_64__)
  return "Linux x86-64";
#else
  return "Linux";
#endif
}

// ---- The program ---------------------------------------------------------------------------

struct Options {
  int repetitions = 5;
  double minTime = 0.05;
  std::string
      only;  // times only the cases whose name holds this, for a profiler ("threads": the threads' rounds alone)
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repetitions") == 0) options.repetitions = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--min-time") == 0) options.minTime = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) options.only = argv[i + 1];
  }
  return options;
}

// A text of each size and its ciphertext.
struct Inputs {
  std::string text, cipher;
};

// Every side must produce the same ciphertext and text, or the comparison means nothing.
bool MakeInputs(Openssl& openssl, Inputs (&inputs)[SizeCount]) {
  for (int s = 0; s < SizeCount; ++s) {
    Inputs& in = inputs[s];
    in.text = TextOf(Sizes[s]);
    std::vector<char> ours(8225), theirs(8225), tight(8225), back(4097), tightBack(4112);
    int length = 0;
    KVX_EncodeAESCBC(&length, in.text.c_str());
    KVX_GetEncodedData(ours.data());
    openssl.Encode(in.text.data(), in.text.size(), theirs.data());
    openssl.TightEncode(in.text.data(), in.text.size(), tight.data());
    openssl.Decode(ours.data(), std::strlen(ours.data()), back.data());
    openssl.TightDecode(ours.data(), std::strlen(ours.data()), tightBack.data());
    if (std::strcmp(ours.data(), theirs.data()) != 0 || std::strcmp(ours.data(), tight.data()) != 0 ||
        in.text != back.data() || in.text != tightBack.data()) {
      std::fprintf(stderr, "Velmora and OpenSSL disagree at %d bytes\n", Sizes[s]);
      return false;
    }
    in.cipher = ours.data();
  }
  return true;
}

// ---- Threads ------------------------------------------------------------------------------
// Rounds (an encode with its getter, a decode with its getter) from 1, 2, 4 and 8 threads at
// once, as total rounds a second over one thread's. Two hosts: one that keeps each call with its
// getter under a lock of its own, one for each direction, as the bindings do; and one that calls
// the five bare, which puts every thread on the library's own lock (every thread encrypts the
// same text under the same key here, so whichever call a getter follows, its answer is right).
// The counts take turns, repetition by repetition: the cores of a virtual machine change speed
// from one second to the next (by half, on the one these figures come from), and a count timed
// after another would carry that drift into its ratio.
#if !defined(_WIN32)
constexpr int ThreadCounts[] = {1, 2, 4, 8};

struct ThreadShared {
  const Inputs* in = nullptr;
  bool hostLocks = false;
  pthread_mutex_t encodeLock = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t decodeLock = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> wrong{false};
};

// Round times of one thread, in buckets of powers of two nanoseconds, and the longest.
struct RoundTimes {
  static constexpr int Buckets = 40;
  long count[Buckets] = {};
  std::int64_t longest = 0;

  void Add(std::int64_t nanoseconds) {
    int bucket = 0;
    while (bucket + 1 < Buckets && (std::int64_t{1} << (bucket + 1)) <= nanoseconds) ++bucket;
    ++count[bucket];
    longest = std::max(longest, nanoseconds);
  }
  void Add(const RoundTimes& other) {
    for (int b = 0; b < Buckets; ++b) count[b] += other.count[b];
    longest = std::max(longest, other.longest);
  }
  // The upper end of the bucket that holds the given fraction of rounds.
  double Percentile(double fraction) const {
    long total = 0;
    for (const long c : count) total += c;
    long seen = 0;
    for (int b = 0; b < Buckets; ++b) {
      seen += count[b];
      if (static_cast<double>(seen) >= fraction * static_cast<double>(total))
        return static_cast<double>(std::int64_t{1} << (b + 1));
    }
    return static_cast<double>(longest);
  }
};

struct ThreadWork {
  ThreadShared* shared = nullptr;
  long rounds = 0;
  RoundTimes times;
};

void* RunRounds(void* argument) {
  auto& work = *static_cast<ThreadWork*>(argument);
  ThreadShared& shared = *work.shared;
  const Inputs& in = *shared.in;
  std::vector<char> cipher(8225), plain(4097);
  shared.ready.fetch_add(1);
  while (!shared.go.load(std::memory_order_acquire)) {
  }
  long rounds = 0;
  RoundTimes times;
  auto last = Clock::now();
  while (!shared.stop.load(std::memory_order_relaxed)) {
    int length = 0;
    if (shared.hostLocks) pthread_mutex_lock(&shared.encodeLock);
    const int encoded = KVX_EncodeAESCBC(&length, in.text.c_str()) | KVX_GetEncodedData(cipher.data());
    if (shared.hostLocks) pthread_mutex_unlock(&shared.encodeLock);
    if (shared.hostLocks) pthread_mutex_lock(&shared.decodeLock);
    const int decoded = KVX_DecodeAESCBC(&length, in.cipher.c_str()) | KVX_GetDecodedData(plain.data());
    if (shared.hostLocks) pthread_mutex_unlock(&shared.decodeLock);
    if (encoded != 0 || decoded != 0) shared.wrong.store(true);
    ++rounds;
    const auto now = Clock::now();
    times.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
    last = now;
  }
  work.times = times;
  if (in.cipher != cipher.data() || in.text != plain.data()) shared.wrong.store(true);
  work.rounds = rounds;
  return nullptr;
}

// Rounds a second of threads threads together, over seconds; their round times into times.
double RoundsPerSecond(const Inputs& in, bool hostLocks, int threads, double seconds, RoundTimes* times = nullptr) {
  ThreadShared shared;
  shared.in = &in;
  shared.hostLocks = hostLocks;
  std::vector<ThreadWork> work(static_cast<std::size_t>(threads));
  std::vector<pthread_t> ids(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    work[t].shared = &shared;
    if (pthread_create(&ids[t], nullptr, RunRounds, &work[t]) != 0) std::abort();
  }
  while (shared.ready.load() != threads) {
  }
  const auto start = Clock::now();
  shared.go.store(true, std::memory_order_release);
  // Asleep meanwhile, so as to take no core from the threads.
  const timespec interval{static_cast<time_t>(seconds),
                          static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
  nanosleep(&interval, nullptr);
  shared.stop.store(true);
  long total = 0;
  for (int t = 0; t < threads; ++t) {
    pthread_join(ids[t], nullptr);
    total += work[t].rounds;
    if (times != nullptr) times->Add(work[t].times);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (shared.wrong.load()) {
    std::fprintf(stderr, "a thread got a wrong answer\n");
    std::abort();
  }
  return static_cast<double>(total) / elapsed;
}

struct Scaling {
  double perSecond[std::size(ThreadCounts)] = {};  // rounds a second, medians
  RoundTimes mostThreads;                          // every round of the most threads' runs
};

Scaling MeasureScaling(const Inputs& in, bool hostLocks, int repetitions, double minTime) {
  Scaling scaling;
  std::vector<double> runs[std::size(ThreadCounts)];
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t c = 0; c < std::size(ThreadCounts); ++c) {
      const bool most = c + 1 == std::size(ThreadCounts);
      runs[c].push_back(
          RoundsPerSecond(in, hostLocks, ThreadCounts[c], 2 * minTime, most ? &scaling.mostThreads : nullptr));
    }
  }
  for (std::size_t c = 0; c < std::size(ThreadCounts); ++c) {
    std::sort(runs[c].begin(), runs[c].end());
    scaling.perSecond[c] = runs[c][runs[c].size() / 2];
  }
  return scaling;
}
#endif

char out[8225];
unsigned char blocks[4112];

// The cases of every side at every size; they refer to inputs, openssl and key, which must
// outlive them.
std::vector<Case> MakeCases(const Inputs (&inputs)[SizeCount], Openssl& openssl, const velmora::DerivedKey& key) {
  std::vector<Case> cases;
  for (int s = 0; s < SizeCount; ++s) {
    const Inputs& in = inputs[s];
    const std::string suffix = std::string("/").append(std::to_string(Sizes[s]));
    const std::size_t padded = velmora::PaddedLength(in.text.size());
    cases.push_back({"encrypt/velmora" + suffix, [&in] {
                       int length = 0;
                       if (KVX_EncodeAESCBC(&length, in.text.c_str()) != 0 || KVX_GetEncodedData(out) != 0)
                         std::abort();
                       Touch(out);
                     }});
    cases.push_back({"decrypt/velmora" + suffix, [&in] {
                       int length = 0;
                       if (KVX_DecodeAESCBC(&length, in.cipher.c_str()) != 0 || KVX_GetDecodedData(out) != 0)
                         std::abort();
                       Touch(out);
                     }});
    cases.push_back({"encrypt/openssl" + suffix, [&] {
                       openssl.Encode(in.text.c_str(), std::strlen(in.text.c_str()), out);
                       Touch(out);
                     }});
    cases.push_back({"decrypt/openssl" + suffix, [&] {
                       openssl.Decode(in.cipher.c_str(), std::strlen(in.cipher.c_str()), out);
                       Touch(out);
                     }});
    cases.push_back({"encrypt/tightest" + suffix, [&] {
                       openssl.TightEncode(in.text.c_str(), std::strlen(in.text.c_str()), out);
                       Touch(out);
                     }});
    cases.push_back({"decrypt/tightest" + suffix, [&] {
                       openssl.TightDecode(in.cipher.c_str(), std::strlen(in.cipher.c_str()), out);
                       Touch(out);
                     }});
    cases.push_back({"encrypt/aes" + suffix, [&openssl, padded] {
                       openssl.AesEncrypt(blocks, padded);
                       Touch(blocks);
                     }});
    cases.push_back({"decrypt/aes" + suffix, [&openssl, padded] {
                       openssl.AesDecrypt(blocks, padded);
                       Touch(blocks);
                     }});
    // Velmora's own CBC alone, to tell the cipher from the rest of a call.
    cases.push_back({"encrypt/own-aes" + suffix, [&key, padded] {
                       velmora::EncryptCbc(key.roundKeys, blocks, padded);
                       Touch(blocks);
                     }});
    cases.push_back({"decrypt/own-aes" + suffix, [&key, padded] {
                       velmora::DecryptCbc(key.roundKeys, blocks, padded);
                       Touch(blocks);
                     }});
  }
  return cases;
}

void PrintTable(std::vector<Case>& cases, int repetitions) {
  std::printf("%s; Velmora AES path: %s; hex path: %s; OpenSSL %s\n", Platform(),
              velmora::aes::Name(velmora::aes::Active()), velmora::hex_armour::Name(velmora::hex_armour::Active()),
              OpenSSL_version(OPENSSL_VERSION));
  std::printf("medians of %d repetitions, ns per text byte; ratios are Velmora over the other\n\n", repetitions);
  std::printf("%-5s %-8s %9s %9s %9s %9s   %8s %8s %8s %9s\n", "size", "dir", "velmora", "openssl", "tightest", "aes",
              "/openssl", "/tightst", "/aes", "own aes");
  for (const char* direction : {"encrypt", "decrypt"}) {
    for (int s = 0; s < SizeCount; ++s) {
      const std::string suffix = std::string("/").append(std::to_string(Sizes[s]));
      double perByte[5] = {};
      const char* sides[] = {"velmora", "openssl", "tightest", "aes", "own-aes"};
      for (int k = 0; k < 5; ++k) {
        for (Case& c : cases) {
          if (c.name == std::string(direction) + "/" + sides[k] + suffix) perByte[k] = c.Median() / Sizes[s];
        }
      }
      std::printf("%-5d %-8s %9.3f %9.3f %9.3f %9.3f   %8.2f %8.2f %8.2f %9.3f\n", Sizes[s], direction, perByte[0],
                  perByte[1], perByte[2], perByte[3], perByte[0] / perByte[1], perByte[0] / perByte[2],
                  perByte[0] / perByte[3], perByte[4]);
    }
  }
}

double MedianOf(std::vector<Case>& cases, const std::string& name) {
  for (Case& c : cases) {
    if (c.name == name && !c.nanoseconds.empty()) return c.Median();
  }
  return 0;
}

// The 16-byte round at the AES-NI floor, once AddRatioCases has made it: the keys' table times
// it again beside its own cases, so that its ratio is of figures from the same seconds.
std::function<void()> floorRound16;

// The cases the ratios need beyond the table's: the floors and the dead-stack wipe alone.
void AddRatioCases(std::vector<Case>& cases, [[maybe_unused]] const velmora::DerivedKey& key) {
#if defined(VELMORA_BENCH_X86)
  if (FloorAvailable()) {
    static const FloorKey floorKey = ExpandFloorKey(key.keyText.data());
    static const unsigned char* iv = key.ivText.data();
    const std::size_t padded16 = velmora::PaddedLength(16);
    floorRound16 = [padded16] {
      FloorEncrypt(floorKey, iv, blocks, padded16);
      Touch(blocks);
      FloorDecrypt8(floorKey, iv, blocks, padded16);
      Touch(blocks);
    };
    cases.push_back({"round/floor/16", floorRound16});
    static const Floor widest = WidestFloor();
    // A floor that decrypts wrongly is no floor: each must give back what was encrypted.
    std::vector<unsigned char> plain(4096), cipher(4096);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
    cipher = plain;
    FloorEncrypt(floorKey, iv, cipher.data(), cipher.size());
    for (const FloorDecryption decrypt : {FloorDecrypt8, widest.decrypt}) {
      std::vector<unsigned char> back = cipher;
      decrypt(floorKey, iv, back.data(), back.size());
      if (back != plain) {
        std::fprintf(stderr, "a floor decryption is wrong\n");
        std::abort();
      }
    }
    cases.push_back({"decrypt/floor/4096", [] {
                       widest.decrypt(floorKey, iv, blocks, velmora::PaddedLength(4096));
                       Touch(blocks);
                     }});
  }
#endif
  // What an encode and a decode of a stored key pay for the wipe after them.
  cases.push_back({"wipe/encode", [] {
                     velmora::WipeDeadStack(velmora::DeadStackDepth(velmora::aes::Active(), velmora::KeyCall::Encode));
                   }});
  cases.push_back({"wipe/decode", [] {
                     velmora::WipeDeadStack(velmora::DeadStackDepth(velmora::aes::Active(), velmora::KeyCall::Decode));
                   }});
}

#if !defined(_WIN32)
// Rounds from 1 to 8 threads over one thread's, at the shortest and the longest text, and how
// long the most threads' rounds took.
void PrintThreads(const Inputs (&inputs)[SizeCount], const Options& options) {
  for (const int s : {0, SizeCount - 1}) {
    for (const bool hostLocks : {true, false}) {
      const Scaling scaling = MeasureScaling(inputs[s], hostLocks, std::max(9, options.repetitions), options.minTime);
      std::printf("  threads at %4d bytes, %-21s", Sizes[s], hostLocks ? "host lock a direction" : "the five bare");
      for (std::size_t c = 0; c < std::size(ThreadCounts); ++c) {
        std::printf("  %d: %5.2f", ThreadCounts[c], scaling.perSecond[c] / scaling.perSecond[0]);
      }
      std::printf("   (1 thread: %.2f M rounds/s)\n", scaling.perSecond[0] / 1e6);
      // How long a round of one of the most threads took: the wait for the library's lock (or
      // the host's) is most of it. The percentile is a bucket's upper end, a power of two.
      std::printf("    %d threads' rounds: 99.9th percentile under %.1f us, longest %.2f ms\n",
                  ThreadCounts[std::size(ThreadCounts) - 1], scaling.mostThreads.Percentile(0.999) / 1e3,
                  static_cast<double>(scaling.mostThreads.longest) / 1e6);
    }
  }
}
#endif

// The figures the library's speed is judged by, in one place: each a ratio, with what it is over.
void PrintRatios(std::vector<Case>& cases, [[maybe_unused]] const Inputs (&inputs)[SizeCount],
                 [[maybe_unused]] const Options& options) {
  std::printf("\nratios\n");
  const double encode16 = MedianOf(cases, "encrypt/velmora/16");
  const double decode16 = MedianOf(cases, "decrypt/velmora/16");
  const double round16 = encode16 + decode16;
  const double floor16 = MedianOf(cases, "round/floor/16");
  if (round16 > 0 && floor16 > 0) {
    std::printf("  16-byte round through the five       %8.1f ns over the AES-NI floor %6.1f ns: %5.2f\n", round16,
                floor16, round16 / floor16);
  }
  // The keys' figures (a 16-byte round through a key over the same floor, keys from 1 to 8
  // threads) follow with the keys' table.
  const double wipeEncode = MedianOf(cases, "wipe/encode");
  const double wipeDecode = MedianOf(cases, "wipe/decode");
  if (encode16 > 0 && decode16 > 0) {
    std::printf("  dead-stack wipe of a 16-byte encode  %8.1f ns (%zu bytes) of %6.1f ns: %5.2f\n", wipeEncode,
                velmora::DeadStackDepth(velmora::aes::Active(), velmora::KeyCall::Encode), encode16,
                wipeEncode / encode16);
    std::printf("  dead-stack wipe of a 16-byte decode  %8.1f ns (%zu bytes) of %6.1f ns: %5.2f\n", wipeDecode,
                velmora::DeadStackDepth(velmora::aes::Active(), velmora::KeyCall::Decode), decode16,
                wipeDecode / decode16);
  }
#if defined(VELMORA_BENCH_X86)
  const double decrypt4k = MedianOf(cases, "decrypt/own-aes/4096");
  const double floor4k = MedianOf(cases, "decrypt/floor/4096");
  if (decrypt4k > 0 && floor4k > 0) {
    std::printf("  4 KiB CBC decryption (own)           %8.3f ns/B over the %s floor %.3f ns/B: %5.2f\n",
                decrypt4k / 4096, WidestFloor().name, floor4k / 4096, decrypt4k / floor4k);
  }
#endif
#if !defined(_WIN32)
  if (options.only.empty()) PrintThreads(inputs, options);
#endif
}

// ---- Keys --------------------------------------------------------------------------------
// A key's encode and decode beside the five functions' pairs (encode with its getter, decode with
// its getter) for the same user text, per call; then round trips through keys from 1, 2, 4 and 8
// threads at once, all on one key and with a key each, as throughput over one thread's.

constexpr int KeySizes[] = {16, 256, 4096};
constexpr int KeyThreadCounts[] = {1, 2, 4, 8};

struct KeyInput {
  std::string text, cipher;
};

// A thread of the platform's own (the win32 thread model has no std::thread).
#if defined(_WIN32)
using ThreadHandle = HANDLE;
template <typename Body>
DWORD WINAPI ThreadMain(LPVOID body) {
  (*static_cast<Body*>(body))();
  return 0;
}
template <typename Body>
ThreadHandle StartThread(Body* body) {
  return CreateThread(nullptr, 0, ThreadMain<Body>, body, 0, nullptr);
}
void JoinThread(ThreadHandle thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#else
using ThreadHandle = pthread_t;
template <typename Body>
ThreadHandle StartThread(Body* body) {
  pthread_t thread;
  pthread_create(
      &thread, nullptr, [](void* b) -> void* { return (*static_cast<Body*>(b))(), nullptr; }, body);
  return thread;
}
void JoinThread(ThreadHandle thread) { pthread_join(thread, nullptr); }
#endif

// The text's buffer of a round trip, as the bindings size it (hexLength / 2 + 17): room for the
// whole decrypted stream, so the decode works in it. (The longest text's stream is 4112 bytes:
// a buffer of VELMORA_MAX_ENCODE_INPUT + 1 would send the 4 KiB decode through a heap block.)
constexpr std::size_t PlainBytes = VELMORA_MAX_DECODE_INPUT / 2 + 17;

// One round trip (encode, strict decode) of in through key, into the caller's buffers.
inline void KeyRoundTrip(const VelmoraKey* key, const KeyInput& in, char* cipher, char* plain) {
  size_t length = 0;
  if (KVX_EncodeWithKey(key, in.text.data(), in.text.size(), cipher, VELMORA_MAX_DECODE_INPUT + 1, &length) != 0 ||
      KVX_DecodeWithKey(key, in.cipher.data(), in.cipher.size(), VELMORA_DECODE_STRICT, plain, PlainBytes, &length) !=
          0) {
    std::abort();
  }
  Touch(cipher);
  Touch(plain);
}

// Round trips a second from threads threads, each with keys[t % keyCount], over seconds.
double KeyThroughput(VelmoraKey* const* keys, int keyCount, const KeyInput& in, int threads, double seconds) {
  struct alignas(64) Counter {
    std::atomic<long> trips{0};
  };
  std::vector<Counter> counters(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  struct Worker {
    const VelmoraKey* key;
    const KeyInput* in;
    Counter* counter;
    std::atomic<int>* ready;
    std::atomic<bool>*go, *stop;
    void operator()() const {
      std::vector<char> cipher(VELMORA_MAX_DECODE_INPUT + 1), plain(PlainBytes);
      ++*ready;
      while (!go->load(std::memory_order_acquire)) {
      }
      long trips = 0;
      while (!stop->load(std::memory_order_relaxed)) {
        KeyRoundTrip(key, *in, cipher.data(), plain.data());
        ++trips;
      }
      counter->trips.store(trips, std::memory_order_relaxed);
    }
  };
  std::vector<Worker> workers;
  for (int t = 0; t < threads; ++t) {
    workers.push_back({keys[t % keyCount], &in, &counters[static_cast<std::size_t>(t)], &ready, &go, &stop});
  }
  std::vector<ThreadHandle> handles;
  for (Worker& worker : workers) handles.push_back(StartThread(&worker));
  while (ready.load() < threads) {
  }
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
  }
  stop.store(true);
  for (ThreadHandle handle : handles) JoinThread(handle);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  long trips = 0;
  for (const Counter& counter : counters) trips += counter.trips.load();
  return static_cast<double>(trips) / elapsed;
}

// Prints both parts; false when a key disagrees with the five functions.
// With --only, they run when it names "key" ("key" runs them all).
bool RunKeyBench(const Options& options, double floor16) {
  if (!options.only.empty() && options.only.find("key") == std::string::npos) return true;
  static KeyInput inputs[std::size(KeySizes)];
  VelmoraKey* keys[8] = {};
  for (VelmoraKey*& key : keys) {
    if (KVX_CreateKey(&key, UserText, std::strlen(UserText)) != 0) return false;
  }
  std::vector<Case> cases;
  for (std::size_t s = 0; s < std::size(KeySizes); ++s) {
    KeyInput& in = inputs[s];
    in.text = TextOf(KeySizes[s]);
    int length = 0;
    KVX_EncodeAESCBC(&length, in.text.c_str());
    KVX_GetEncodedData(out);
    in.cipher = out;
    std::vector<char> cipher(VELMORA_MAX_DECODE_INPUT + 1), plain(VELMORA_MAX_ENCODE_INPUT + 1);
    std::size_t written = 0;
    if (KVX_EncodeWithKey(keys[0], in.text.data(), in.text.size(), cipher.data(), cipher.size(), &written) != 0 ||
        in.cipher != cipher.data() ||
        KVX_DecodeWithKey(keys[0], in.cipher.data(), in.cipher.size(), VELMORA_DECODE_STRICT, plain.data(),
                          plain.size(), &written) != 0 ||
        in.text != plain.data()) {
      std::fprintf(stderr, "a key and the five functions disagree at %d bytes\n", KeySizes[s]);
      return false;
    }
    const std::string suffix = std::string("/").append(std::to_string(KeySizes[s]));
    const VelmoraKey* key = keys[0];
    cases.push_back({"pair-encrypt" + suffix, [&in] {
                       int n = 0;
                       if (KVX_EncodeAESCBC(&n, in.text.c_str()) != 0 || KVX_GetEncodedData(out) != 0) std::abort();
                       Touch(out);
                     }});
    cases.push_back({"key-encrypt" + suffix, [&in, key] {
                       std::size_t n = 0;
                       if (KVX_EncodeWithKey(key, in.text.data(), in.text.size(), out, sizeof out, &n) != 0)
                         std::abort();
                       Touch(out);
                     }});
    cases.push_back({"pair-decrypt" + suffix, [&in] {
                       int n = 0;
                       if (KVX_DecodeAESCBC(&n, in.cipher.c_str()) != 0 || KVX_GetDecodedData(out) != 0) std::abort();
                       Touch(out);
                     }});
    for (const unsigned flags : {0u, unsigned{VELMORA_DECODE_STRICT}}) {
      cases.push_back({(flags != 0 ? "strict-key-decrypt" : "key-decrypt") + suffix, [&in, key, flags] {
                         std::size_t n = 0;
                         if (KVX_DecodeWithKey(key, in.cipher.data(), in.cipher.size(), flags, out, sizeof out, &n) !=
                             0)
                           std::abort();
                         Touch(out);
                       }});
    }
  }
  if (floorRound16) cases.push_back({"key-floor/16", floorRound16});
  // --only key-threads: the throughput alone; --only key-decrypt/4096 and the like: that case alone.
  cases.erase(std::remove_if(cases.begin(), cases.end(),
                             [&](const Case& c) {
                               return options.only.size() > 3 && c.name.find(options.only) == std::string::npos;
                             }),
              cases.end());
  Run(cases, options.repetitions, options.minTime);
  std::printf("\nkeys: ns per call, medians of %d repetitions; key over pair below 1: the key is faster\n",
              options.repetitions);
  std::printf("(a decode is lenient as the pair is; strict, the bindings' default, checks form and padding too)\n");
  std::printf("%-5s %-8s %9s %9s %8s %9s %8s\n", "size", "dir", "pair", "key", "key/pair", "strict", "/pair");
  for (const char* direction : {"encrypt", "decrypt"}) {
    for (int size : KeySizes) {
      const std::string suffix = std::string(direction) + "/" + std::to_string(size);
      double pair = 0, key = 0, strict = 0;
      for (Case& c : cases) {
        if (c.name == "pair-" + suffix) pair = c.Median();
        if (c.name == "key-" + suffix) key = c.Median();
        if (c.name == "strict-key-" + suffix) strict = c.Median();
      }
      std::printf("%-5d %-8s %9.1f %9.1f %8.2f", size, direction, pair, key, key / pair);
      if (strict != 0) std::printf(" %9.1f %8.2f", strict, strict / pair);
      std::printf("\n");
    }
  }

  // The key's 16-byte round (an encode and a strict decode, as the bindings call it) over the
  // same AES-NI floor as the five functions' round.
  double keyRound16 = 0;
  for (Case& c : cases) {
    if (c.name == "key-encrypt/16" || c.name == "strict-key-decrypt/16") keyRound16 += c.Median();
    if (c.name == "key-floor/16") floor16 = c.Median();
  }
  if (floor16 > 0 && keyRound16 > 0) {
    std::printf("\n  16-byte round through a key (strict) %8.1f ns over the AES-NI floor %6.1f ns: %5.2f\n", keyRound16,
                floor16, keyRound16 / floor16);
  }

  // Throughput: the median of the repetitions at each count, over one thread's median.
  if (options.only.size() > 3 && options.only != "key-threads") return true;
  std::printf("\nkey round trips (encode + strict decode) a second from threads at once, over one thread's\n");
  std::printf("%-5s %-9s", "size", "keys");
  for (int threads : KeyThreadCounts) std::printf(" %10d %6s", threads, "x1");
  std::printf("\n");
  const double seconds = std::max(0.1, 4 * options.minTime);
  for (std::size_t s = 0; s < std::size(KeySizes); s += 2) {  // 16 and 4096
    for (int keyCount : {1, 8}) {
      std::printf("%-5d %-9s", KeySizes[s], keyCount == 1 ? "one" : "each own");
      double single = 0;
      for (int threads : KeyThreadCounts) {
        std::vector<double> rates;
        for (int r = 0; r < options.repetitions; ++r) {
          rates.push_back(KeyThroughput(keys, keyCount, inputs[s], threads, seconds));
        }
        std::sort(rates.begin(), rates.end());
        const double rate = rates[rates.size() / 2];
        if (threads == 1) single = rate;
        std::printf(" %10.0f %6.2f", rate, rate / single);
      }
      std::printf("\n");
    }
  }
  for (VelmoraKey* key : keys) KVX_DestroyKey(key);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);

  // The same key on both sides: the library's own derivation from this machine's identifier.
  velmora::ImportedDeviceIdentity identity;
  const std::optional<velmora::Text> deviceId = velmora::LoadDeviceId(identity);
  if (!deviceId || deviceId->empty() || KVX_SetUserInfo(UserText) != 0) {
    std::fprintf(stderr, "no device identifier on this machine\n");
    return 1;
  }
  const std::optional<velmora::DerivedKey> derived = velmora::DeriveKey(velmora::View(*deviceId), UserText);
  if (!derived) return 1;
  const velmora::DerivedKey& key = *derived;
  Openssl openssl(key.keyText.data(), key.ivText.data());

  static Inputs inputs[SizeCount];
  if (!MakeInputs(openssl, inputs)) return 1;
  std::vector<Case> cases = MakeCases(inputs, openssl, key);
  AddRatioCases(cases, key);
  if (!options.only.empty()) {
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&](const Case& c) { return c.name.find(options.only) == std::string::npos; }),
                cases.end());
  }
#if !defined(_WIN32)
  if (options.only == "threads") {
    PrintThreads(inputs, options);
    return 0;
  }
#endif
  Run(cases, options.repetitions, options.minTime);
  PrintTable(cases, options.repetitions);
  PrintRatios(cases, inputs, options);
  if (options.only.empty()) velmora::bench::PrintDecryptionFloors(key.roundKeys, options.repetitions);
  if (!RunKeyBench(options, MedianOf(cases, "round/floor/16"))) return 1;
  return 0;
}

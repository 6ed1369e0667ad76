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
// each of the others (below 1: Velmora is faster).
//   velmora_bench [--repetitions N] [--min-time SECONDS] [--only PART-OF-A-CASE-NAME]
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "Velmora.h"
#include "context/key_derivation.h"
#include "crypto/aes/aes256_cbc.h"
#include "crypto/hex_armour.h"
#include "crypto/text_codec.h"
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
  std::string only;  // times only the cases whose name holds this, for a profiler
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

// One round trip (encode, strict decode) of in through key, into the caller's buffers.
inline void KeyRoundTrip(const VelmoraKey* key, const KeyInput& in, char* cipher, char* plain) {
  size_t length = 0;
  if (KVX_EncodeWithKey(key, in.text.data(), in.text.size(), cipher, VELMORA_MAX_DECODE_INPUT + 1, &length) != 0 ||
      KVX_DecodeWithKey(key, in.cipher.data(), in.cipher.size(), VELMORA_DECODE_STRICT, plain,
                        VELMORA_MAX_ENCODE_INPUT + 1, &length) != 0) {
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
      std::vector<char> cipher(VELMORA_MAX_DECODE_INPUT + 1), plain(VELMORA_MAX_ENCODE_INPUT + 1);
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
bool RunKeyBench(const Options& options) {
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
  if (!options.only.empty()) {
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&](const Case& c) { return c.name.find(options.only) == std::string::npos; }),
                cases.end());
  }
  Run(cases, options.repetitions, options.minTime);
  PrintTable(cases, options.repetitions);
  if (!RunKeyBench(options)) return 1;
  return 0;
}

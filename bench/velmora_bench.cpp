// Velmora against OpenSSL doing the same work, in one program: for each text size, encrypting
// (the text to its hexadecimal ciphertext, copied out) and decrypting (the ciphertext back to
// the text, copied out). Velmora runs through the exported functions of the built shared
// library; OpenSSL runs at its best: one EVP context keyed once with the same key and vector,
// per call only the vector reset and one update over the zero-padded text, a table-driven hex
// armour. Prints each size's ratio Velmora / OpenSSL: below 1 means Velmora is faster.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmora.h"
#include "context/imported_identity.h"
#include "context/key_derivation.h"
#include "crypto/aes256_cbc.h"

namespace {

constexpr const char* UserText = "benchmark user";
const int Sizes[] = {16, 64, 512, 4096};

std::string TextOf(int size) {
  std::string text(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  return text;
}

// ---- Velmora, through the exported functions --------------------------------------------

void VelmoraEncrypt(benchmark::State& state) {
  const std::string text = TextOf(static_cast<int>(state.range(0)));
  std::vector<char> out(2 * 16 * (text.size() / 16 + 1) + 1);
  for (auto _ : state) {
    int length = 0;
    if (KVX_EncodeAESCBC(&length, text.c_str()) != 0 || KVX_GetEncodedData(out.data()) != 0) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

void VelmoraDecrypt(benchmark::State& state) {
  const std::string text = TextOf(static_cast<int>(state.range(0)));
  int length = 0;
  std::vector<char> cipher(2 * 16 * (text.size() / 16 + 1) + 1);
  KVX_EncodeAESCBC(&length, text.c_str());
  KVX_GetEncodedData(cipher.data());
  std::vector<char> out(text.size() + 1);
  for (auto _ : state) {
    if (KVX_DecodeAESCBC(&length, cipher.data()) != 0 || KVX_GetDecodedData(out.data()) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

// ---- OpenSSL doing the same job ----------------------------------------------------------

struct OpensslCodec {
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
  unsigned char iv[16];
  std::array<std::uint16_t, 256> hexPairs{};
  std::array<std::int8_t, 256> hexValues{};
  std::vector<unsigned char> work;

  OpensslCodec(const unsigned char* key, const unsigned char* vector) {
    std::memcpy(iv, vector, 16);
    EVP_EncryptInit_ex(encrypt, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_DecryptInit_ex(decrypt, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(encrypt, 0);
    EVP_CIPHER_CTX_set_padding(decrypt, 0);
    const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      hexPairs[b] = static_cast<std::uint16_t>(static_cast<unsigned char>(digits[b >> 4]) |
                                               (static_cast<unsigned char>(digits[b & 15]) << 8));
    }
    hexValues.fill(-1);
    for (int c = 0; c < 10; ++c) hexValues['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) hexValues['a' + c] = hexValues['A' + c] = static_cast<std::int8_t>(10 + c);
    work.resize(8224);
  }
  ~OpensslCodec() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }

  // The ciphertext, with its terminator, into out.
  void Encode(const char* text, std::size_t size, char* out) {
    const std::size_t padded = 16 * (size / 16 + 1);
    std::memcpy(work.data(), text, size);
    std::memset(work.data() + size, 0, padded - size);
    int written = 0;
    EVP_EncryptInit_ex(encrypt, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(encrypt, work.data(), &written, work.data(), static_cast<int>(padded));
    for (std::size_t i = 0; i < padded; ++i) std::memcpy(out + 2 * i, &hexPairs[work[i]], 2);
    out[2 * padded] = '\0';
  }

  // The text, with its terminator, into out.
  void Decode(const char* hex, std::size_t length, char* out) {
    const std::size_t bytes = length / 2;
    for (std::size_t i = 0; i < bytes; ++i) {
      work[i] = static_cast<unsigned char>((hexValues[static_cast<unsigned char>(hex[2 * i])] << 4) |
                                           hexValues[static_cast<unsigned char>(hex[2 * i + 1])]);
    }
    int written = 0;
    EVP_DecryptInit_ex(decrypt, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(decrypt, work.data(), &written, work.data(), static_cast<int>(bytes));
    const void* zero = std::memchr(work.data(), 0, bytes);
    const std::size_t size = zero ? static_cast<const unsigned char*>(zero) - work.data() : bytes;
    std::memcpy(out, work.data(), size);
    out[size] = '\0';
  }
};

OpensslCodec* openssl = nullptr;

void OpensslEncrypt(benchmark::State& state) {
  const std::string text = TextOf(static_cast<int>(state.range(0)));
  std::vector<char> out(2 * 16 * (text.size() / 16 + 1) + 1);
  for (auto _ : state) {
    openssl->Encode(text.data(), std::strlen(text.c_str()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

void OpensslDecrypt(benchmark::State& state) {
  const std::string text = TextOf(static_cast<int>(state.range(0)));
  std::vector<char> cipher(2 * 16 * (text.size() / 16 + 1) + 1);
  openssl->Encode(text.data(), text.size(), cipher.data());
  std::vector<char> out(text.size() + 1);
  for (auto _ : state) {
    openssl->Decode(cipher.data(), std::strlen(cipher.data()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

// ---- The comparison ----------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times[run.run_name.str()] = run.GetAdjustedRealTime();  // the median, with repetitions
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // The same key on both sides: the library's own derivation from this machine's identifier.
  velmora::ImportedDeviceIdentity identity;
  const velmora::Text deviceId = velmora::LoadDeviceId(identity);
  if (deviceId.empty() || KVX_SetUserInfo(UserText) != 0) {
    std::fprintf(stderr, "no device identifier on this machine\n");
    return 1;
  }
  const velmora::DerivedKey key = velmora::DeriveKey(velmora::View(deviceId), UserText);
  OpensslCodec codec(key.keyText.data(), key.ivText.data());
  openssl = &codec;

  // Both sides must produce the same ciphertext, or the comparison means nothing.
  for (int size : Sizes) {
    const std::string text = TextOf(size);
    std::vector<char> ours(8225), theirs(8225), back(4097);
    int length = 0;
    KVX_EncodeAESCBC(&length, text.c_str());
    KVX_GetEncodedData(ours.data());
    codec.Encode(text.data(), text.size(), theirs.data());
    codec.Decode(ours.data(), std::strlen(ours.data()), back.data());
    if (std::strcmp(ours.data(), theirs.data()) != 0 || text != back.data()) {
      std::fprintf(stderr, "Velmora and OpenSSL disagree at %d bytes\n", size);
      return 1;
    }
  }

  for (int size : Sizes) {
    benchmark::RegisterBenchmark("encrypt/velmora", VelmoraEncrypt)->Arg(size);
    benchmark::RegisterBenchmark("encrypt/openssl", OpensslEncrypt)->Arg(size);
    benchmark::RegisterBenchmark("decrypt/velmora", VelmoraDecrypt)->Arg(size);
    benchmark::RegisterBenchmark("decrypt/openssl", OpensslDecrypt)->Arg(size);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nVelmora AES path: %s\n", velmora::Name(velmora::ActiveAesImplementation()));
  std::printf("%-8s %10s %14s %14s %8s %14s\n", "size", "direction", "velmora ns", "openssl ns", "ratio",
              "velmora ns/B");
  for (const char* direction : {"encrypt", "decrypt"}) {
    for (int size : Sizes) {
      const std::string suffix = std::string("/").append(std::to_string(size));
      const double ours = reporter.times[std::string(direction) + "/velmora" + suffix];
      const double theirs = reporter.times[std::string(direction) + "/openssl" + suffix];
      std::printf("%-8d %10s %14.1f %14.1f %8.2f %14.3f\n", size, direction, ours, theirs,
                  theirs > 0 ? ours / theirs : 0.0, ours / size);
    }
  }
  return 0;
}

// A key's encode and decode on the native bitsliced engine, per text byte, at the sizes the
// WebAssembly build is compared at (web/bench.mjs runs this and prints the ratio):
//   velmora_key_bench [--repetitions N]
// One line per size and direction: "SIZE encode|decode NS_PER_BYTE", the best of the repetitions
// of a timed loop of at least 0.2 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/cipher_key.h"
#include "crypto/aes/aes256_cbc.h"
#include "crypto/codec/text_codec.h"

namespace {

template <typename Work>
double NsPerCall(Work&& work) {
  using Clock = std::chrono::steady_clock;
  long calls = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 64; ++i) work();
    calls += 64;
    now = Clock::now();
  } while (now - start < std::chrono::milliseconds(200));
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  if (argc == 3 && std::strcmp(argv[1], "--repetitions") == 0)
    repetitions = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  if (!velmora::aes::Select(velmora::aes::Path::Bitsliced)) {
    std::fprintf(stderr, "no bitsliced engine\n");
    return 1;
  }
  velmora::CipherKey* key = velmora::CipherKey::Create("7806f85a-1b1a-453d-bb46-ca72aea6893a", "alice");
  if (key == nullptr) return 1;
  for (const std::size_t size : {16u, 256u, 4096u}) {
    const std::string text(size, 'a');
    std::vector<char> hex(velmora::CiphertextLength(size));
    std::vector<std::uint8_t> stream(velmora::DecodeBufferLength(hex.size()));
    key->Encode(text, hex.data());
    double encode = 1e300, decode = 1e300;
    for (int r = 0; r < repetitions; ++r) {
      const double e = NsPerCall([&] { key->Encode(text, hex.data()); });
      // Strict, as the module's decode is in the comparison: the form, then the padding.
      const double d = NsPerCall([&] {
        const std::string_view view(hex.data(), hex.size());
        if (velmora::IsCiphertextForm(view)) (void)key->Decode(view, stream.data(), true);
      });
      encode = e < encode ? e : encode;
      decode = d < decode ? d : decode;
    }
    std::printf("%zu encode %.4f\n%zu decode %.4f\n", size, encode / size, size, decode / size);
  }
  velmora::CipherKey::Destroy(key);
  return 0;
}

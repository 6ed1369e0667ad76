// Which path each family chooses for a CPU: a table of feature sets run through the selectors
// (what a CPU lacks must never be chosen, and the fastest built path it has must be), and, where
// the test is told which CPU it runs on (the emulated old CPUs), the probe and the choices made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "crypto/aes/aes256_cbc.h"
#include "crypto/cpu_features.h"
#include "crypto/hex_armour.h"
#include "crypto/zero_search.h"

namespace velmora {
namespace {

constexpr cpu::Features Everything{true, true, true, true};

// What each path needs of the CPU, written out here rather than asked of the library.
bool Has(const cpu::Features& f, aes::Path path) {
  switch (path) {
    case aes::Path::Bitsliced: return true;
    case aes::Path::Ssse3: return f.ssse3;
    case aes::Path::AesNi: return f.aesNi;
  }
  return false;
}
bool Has(const cpu::Features& f, hex_armour::Path path) {
  switch (path) {
    case hex_armour::Path::Scalar: return true;
    case hex_armour::Path::Sse2: return f.sse2;
    case hex_armour::Path::Ssse3: return f.ssse3;
    case hex_armour::Path::Avx2: return f.avx2 && f.ssse3;  // its tails run the SSSE3 code
  }
  return false;
}
bool Has(const cpu::Features& f, zero_search::Path path) {
  switch (path) {
    case zero_search::Path::Scalar: return true;
    case zero_search::Path::Sse2: return f.sse2;
    case zero_search::Path::Avx2: return f.avx2;
  }
  return false;
}

// The first path, fastest first, that this build has and the CPU can run.
template <typename Path, std::size_t N>
Path Expected(const Path (&fastestFirst)[N], const cpu::Features& f, bool (*built)(Path)) {
  for (Path path : fastestFirst) {
    if (built(path) && Has(f, path)) return path;
  }
  return fastestFirst[N - 1];
}

std::string Describe(const cpu::Features& f) {
  std::ostringstream out;
  out << "sse2=" << f.sse2 << " ssse3=" << f.ssse3 << " aes-ni=" << f.aesNi << " avx2=" << f.avx2;
  return out.str();
}

TEST(Cpu, EveryFamilyChoosesTheFastestPathTheCpuHasAndNothingItLacks) {
  const aes::Path aesOrder[] = {aes::Path::AesNi, aes::Path::Ssse3, aes::Path::Bitsliced};
  const hex_armour::Path hexOrder[] = {hex_armour::Path::Avx2, hex_armour::Path::Ssse3, hex_armour::Path::Sse2,
                                       hex_armour::Path::Scalar};
  // The zero search has vector paths of its own on Windows only; elsewhere the C library's is used.
#if defined(_WIN32)
  const zero_search::Path zeroOrder[] = {zero_search::Path::Avx2, zero_search::Path::Sse2, zero_search::Path::Scalar};
#else
  const zero_search::Path zeroOrder[] = {zero_search::Path::Scalar};
#endif
  // Every combination of the four features, real CPUs or not (an SSE3-only CPU is sse2 alone).
  for (unsigned bits = 0; bits < 16; ++bits) {
    const cpu::Features f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    SCOPED_TRACE(Describe(f));
    const aes::Path a = aes::Fastest(f);
    EXPECT_TRUE(Has(f, a)) << "AES chose " << aes::Name(a);
    EXPECT_EQ(a, Expected(
                     aesOrder, f, +[](aes::Path p) { return aes::IsAvailable(p, Everything); }));
    const hex_armour::Path h = hex_armour::Fastest(f);
    EXPECT_TRUE(Has(f, h)) << "the hex armour chose " << hex_armour::Name(h);
    EXPECT_EQ(h, Expected(
                     hexOrder, f, +[](hex_armour::Path p) { return hex_armour::IsAvailable(p, Everything); }));
    const zero_search::Path z = zero_search::Fastest(f);
    EXPECT_TRUE(Has(f, z)) << "the zero search chose " << zero_search::Name(z);
    EXPECT_EQ(z, Expected(
                     zeroOrder, f, +[](zero_search::Path p) { return zero_search::IsAvailable(p, Everything); }));
    // A path the CPU lacks is never offered as available.
    for (aes::Path p : aesOrder) EXPECT_TRUE(!aes::IsAvailable(p, f) || Has(f, p)) << aes::Name(p);
    for (hex_armour::Path p : hexOrder) EXPECT_TRUE(!hex_armour::IsAvailable(p, f) || Has(f, p)) << hex_armour::Name(p);
  }
}

// A selection takes, and a path the build or CPU lacks is refused and changes nothing: the tests
// of every engine rely on it.
template <typename Path, std::size_t N>
void SelectEach(const Path (&paths)[N], bool (*available)(Path), bool (*select)(Path), Path (*active)(),
                const char* (*name)(Path)) {
  const Path before = active();
  for (Path path : paths) {
    const Path current = active();
    EXPECT_EQ(select(path), available(path)) << name(path);
    EXPECT_EQ(active(), available(path) ? path : current) << name(path);
  }
  select(before);
  EXPECT_EQ(active(), before);
}

TEST(Cpu, ASelectedPathIsTheActiveOne) {
  const aes::Path aesPaths[] = {aes::Path::Bitsliced, aes::Path::Ssse3, aes::Path::AesNi};
  SelectEach(
      aesPaths, +[](aes::Path p) { return aes::IsAvailable(p); }, aes::Select, aes::Active, aes::Name);
  const hex_armour::Path hexPaths[] = {hex_armour::Path::Scalar, hex_armour::Path::Sse2, hex_armour::Path::Ssse3,
                                       hex_armour::Path::Avx2};
  SelectEach(
      hexPaths, +[](hex_armour::Path p) { return hex_armour::IsAvailable(p); }, hex_armour::Select, hex_armour::Active,
      hex_armour::Name);
  const zero_search::Path zeroPaths[] = {zero_search::Path::Scalar, zero_search::Path::Sse2, zero_search::Path::Avx2};
  SelectEach(
      zeroPaths, +[](zero_search::Path p) { return zero_search::IsAvailable(p); }, zero_search::Select,
      zero_search::Active, zero_search::Name);
}

// VELMORA_EXPECTED_PATHS="aes=bitsliced hex=sse2" names the paths this CPU must get; the runs on
// emulated CPUs set it. Unset: skipped.
TEST(Cpu, TheCpuGetsTheExpectedPaths) {
  const char* expected = std::getenv("VELMORA_EXPECTED_PATHS");
  if (expected == nullptr) GTEST_SKIP() << "VELMORA_EXPECTED_PATHS is not set";
  std::istringstream words(expected);
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    ASSERT_NE(equals, std::string::npos) << word;
    const std::string family = word.substr(0, equals), path = word.substr(equals + 1);
    if (family == "aes") {
      EXPECT_EQ(aes::Name(aes::Active()), path) << "probed: " << Describe(cpu::Probe());
    } else if (family == "hex") {
      EXPECT_EQ(hex_armour::Name(hex_armour::Active()), path) << "probed: " << Describe(cpu::Probe());
    } else if (family == "zero") {
      EXPECT_EQ(zero_search::Name(zero_search::Active()), path) << "probed: " << Describe(cpu::Probe());
    } else {
      ADD_FAILURE() << "no family " << family;
    }
  }
}

}  // namespace
}  // namespace velmora

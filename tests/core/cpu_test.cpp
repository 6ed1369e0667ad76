// Which path each family chooses for a CPU, read from the families' tables: every feature set
// run through the one selector (what a CPU lacks is never offered or chosen, and the fastest
// path it can run always is), and, where the test is told which CPU it runs on (the emulated
// old CPUs), the probe and the choices made. What each path needs is the table's; whether the
// table is right about it is what the runs on the emulated CPUs find out, which fault on any
// instruction they lack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>

#include "crypto/aes/aes256_cbc.h"
#include "crypto/codec/hex_armour.h"
#include "crypto/codec/zero_search.h"
#include "crypto/runtime/cpu_features.h"
#include "crypto/sha256/sha256.h"

namespace velmora {
namespace {

// Every family, with the name VELMORA_EXPECTED_PATHS gives it.
template <typename Check>
void ForEachFamily(Check check) {
  check("aes", aes::Paths);
  check("hex", hex_armour::Paths);
  check("sha256", sha256::Paths);
  check("zero", zero_search::Paths);
}

// The instruction sets a CPU may lack, each a field of cpu::Features.
struct InstructionSet {
  const char* name;
  bool cpu::Features::*has;
};
constexpr InstructionSet InstructionSets[] = {
    {"SSE2", &cpu::Features::sse2},    {"SSSE3", &cpu::Features::ssse3},      {"SSE4.1", &cpu::Features::sse41},
    {"AES-NI", &cpu::Features::aesNi}, {"SHA", &cpu::Features::sha},          {"AVX2", &cpu::Features::avx2},
    {"VAES", &cpu::Features::vaes},    {"AVX-512F", &cpu::Features::avx512f}, {"AVX-512VL", &cpu::Features::avx512vl},
};

std::string Describe(const cpu::Features& f) {
  std::ostringstream out;
  out << "sse2=" << f.sse2 << " ssse3=" << f.ssse3 << " sse4.1=" << f.sse41 << " aes-ni=" << f.aesNi << " sha=" << f.sha
      << " avx2=" << f.avx2 << " vaes=" << f.vaes << " avx512f=" << f.avx512f << " avx512vl=" << f.avx512vl;
  return out.str();
}

TEST(Cpu, EveryFamilyChoosesTheFastestPathTheCpuHasAndNothingItLacks) {
  // Every combination of the features, real CPUs or not (an SSE3-only CPU is sse2 alone).
  for (unsigned bits = 0; bits < 1u << std::size(InstructionSets); ++bits) {
    cpu::Features f;
    for (std::size_t k = 0; k < std::size(InstructionSets); ++k) f.*InstructionSets[k].has = (bits >> k & 1) != 0;
    SCOPED_TRACE(Describe(f));
    ForEachFamily([&f](const char* family, auto& paths) {
      SCOPED_TRACE(family);
      const auto chosen = paths.Fastest(f);
      // A CPU without SSSE3 gets no path that needs SSSE3, and so on for each instruction set.
      for (const auto path : paths.All()) {
        for (const InstructionSet& set : InstructionSets) {
          if (f.*set.has || !(paths.Needs(path).*set.has)) continue;
          EXPECT_FALSE(paths.IsAvailable(path, f)) << paths.Name(path) << " needs " << set.name;
          EXPECT_NE(chosen, path) << paths.Name(path) << " needs " << set.name;
        }
      }
      // Any CPU, even one with none of them, runs some path of every family.
      EXPECT_TRUE(paths.IsAvailable(chosen, f)) << "chose " << paths.Name(chosen);
      // Nothing faster than what was chosen is available, where the family picks the fastest.
      bool later = false;
      for (const auto path : paths.All()) {
        if (later && paths.PicksFastest()) {
          EXPECT_FALSE(paths.IsAvailable(path, f)) << paths.Name(path);
        }
        later = later || path == chosen;
      }
      if (!paths.PicksFastest()) {
        EXPECT_EQ(chosen, decltype(chosen){}) << "chose " << paths.Name(chosen);
      }
    });
  }
  // SSE2 is part of x86-64 itself.
#if defined(__x86_64__)
  EXPECT_TRUE(cpu::Probe().sse2);
#endif
}

// A selection takes, and a path the build or CPU lacks is refused and changes nothing: the tests
// of every engine rely on it.
TEST(Cpu, ASelectedPathIsTheActiveOne) {
  ForEachFamily([](const char* family, auto& paths) {
    SCOPED_TRACE(family);
    const auto before = paths.Active();
    for (const auto path : paths.All()) {
      const auto current = paths.Active();
      EXPECT_EQ(paths.Select(path), paths.IsAvailable(path)) << paths.Name(path);
      EXPECT_EQ(paths.Active(), paths.IsAvailable(path) ? path : current) << paths.Name(path);
    }
    paths.Select(before);
    EXPECT_EQ(paths.Active(), before);
  });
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
    bool known = false;
    ForEachFamily([&](const char* name, auto& paths) {
      if (family != name) return;
      known = true;
      EXPECT_EQ(paths.Name(paths.Active()), path) << "probed: " << Describe(cpu::Probe());
    });
    EXPECT_TRUE(known) << "no family " << family;
  }
}

}  // namespace
}  // namespace velmora

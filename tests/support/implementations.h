// The paths of each family, read from its table, for the tests that run once per path: a
// parameterised test over PathsOf<Path>() runs every path there is, skipping the ones this CPU
// or build lacks, so a new row is tested without a test being touched.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "crypto/aes/aes256_cbc.h"

namespace velmora::testing {

enum class Fallback { Included, Left };

// Every path of Path's family in table order; without the fallback for the tests that check
// the others against it.
template <typename Path>
std::vector<Path> PathsOf(Fallback fallback = Fallback::Included) {
  std::vector<Path> paths;
  for (const Path path : FamilyOf(Path{}).All()) {
    if (fallback == Fallback::Included || path != Path{}) paths.push_back(path);
  }
  return paths;
}

inline const std::vector<aes::Path> AllAesPaths = PathsOf<aes::Path>();

// A family's own name of a path, with what a test name cannot hold left out ("aes-ni" becomes
// "aesni").
template <typename Path>
std::string PathName(const ::testing::TestParamInfo<Path>& info) {
  std::string name;
  for (const char* c = Name(info.param); *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

// Skips a path this CPU or build lacks.
template <typename Path>
class OnEachPath : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!IsAvailable(this->GetParam()))
      GTEST_SKIP() << Name(this->GetParam()) << " is not available on this CPU or build";
  }
};

// Selects the path for its family during the test and puts the one before back after.
template <typename Path>
class WithEachPath : public OnEachPath<Path> {
 protected:
  void SetUp() override {
    OnEachPath<Path>::SetUp();
    if (::testing::Test::IsSkipped()) return;
    auto& family = FamilyOf(this->GetParam());
    previous_ = family.Active();
    ASSERT_TRUE(family.Select(this->GetParam()));
    // Otherwise every case would quietly run whichever path was active before.
    ASSERT_EQ(family.Active(), this->GetParam()) << "the selection did not take";
    selected_ = true;
  }
  void TearDown() override {
    if (selected_) FamilyOf(previous_).Select(previous_);
  }

 private:
  Path previous_{};
  bool selected_ = false;
};

using WithEachAesPath = WithEachPath<aes::Path>;

}  // namespace velmora::testing

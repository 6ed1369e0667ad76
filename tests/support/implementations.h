// Runs a parameterised test once per AES implementation, skipping the ones this CPU lacks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crypto/aes256_cbc.h"

namespace velmora::testing {

inline const AesImplementation AllImplementations[] = {AesImplementation::Reference, AesImplementation::Portable,
                                                       AesImplementation::Ssse3, AesImplementation::AesNi};

inline std::string ImplementationName(const ::testing::TestParamInfo<AesImplementation>& info) {
  switch (info.param) {
    case AesImplementation::Reference: return "Reference";
    case AesImplementation::Portable: return "Portable";
    case AesImplementation::Ssse3: return "Ssse3";
    case AesImplementation::AesNi: return "AesNi";
  }
  return "Unknown";
}

// Selects the implementation for the codec during the test and puts the default back after.
class WithEachImplementation : public ::testing::TestWithParam<AesImplementation> {
 protected:
  void SetUp() override {
    if (!IsAvailable(GetParam())) GTEST_SKIP() << Name(GetParam()) << " is not available on this CPU or build";
    previous_ = ActiveAesImplementation();
    SelectAesImplementation(GetParam());
  }
  void TearDown() override { SelectAesImplementation(previous_); }

 private:
  AesImplementation previous_ = AesImplementation::Portable;
};

}  // namespace velmora::testing

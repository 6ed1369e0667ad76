// Runs a parameterised test once per AES implementation, skipping the ones this CPU lacks.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "crypto/aes256_cbc.h"

namespace velmora::testing {

inline const AesImplementation AllImplementations[] = {AesImplementation::Reference, AesImplementation::Portable,
                                                       AesImplementation::Ssse3, AesImplementation::AesNi};

// The library's own name of the implementation, with what a test name cannot hold left out
// ("aes-ni" becomes "aesni").
inline std::string ImplementationName(const ::testing::TestParamInfo<AesImplementation>& info) {
  std::string name;
  for (const char* c = Name(info.param); *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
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

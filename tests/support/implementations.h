// Runs a parameterised test once per AES path, skipping the ones this CPU or build lacks.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "crypto/aes/aes256_cbc.h"

namespace velmora::testing {

inline const aes::Path AllAesPaths[] = {aes::Path::Bitsliced, aes::Path::Ssse3, aes::Path::AesNi};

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

// Selects the AES path for the codec during the test and puts the one before back after.
class WithEachAesPath : public ::testing::TestWithParam<aes::Path> {
 protected:
  void SetUp() override {
    if (!aes::IsAvailable(GetParam()))
      GTEST_SKIP() << aes::Name(GetParam()) << " is not available on this CPU or build";
    previous_ = aes::Active();
    ASSERT_TRUE(aes::Select(GetParam()));
    // Otherwise every case would quietly run whichever path was active before.
    ASSERT_EQ(aes::Active(), GetParam()) << "the selection did not take";
  }
  void TearDown() override { aes::Select(previous_); }

 private:
  aes::Path previous_ = aes::Fallback;
};

}  // namespace velmora::testing

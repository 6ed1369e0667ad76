// The key: the halves of the digest of identifier, salt and user text, and when a context asks
// for a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "context/cipher_context.h"
#include "context/key_derivation.h"
#include "support/core_results.h"

namespace velmora {
namespace {

using testing::Known;
using testing::Str;

TEST(KeyDerivation, KeyAndVectorAreTheHalvesOfALowerCaseDigest) {
  ASSERT_TRUE(DeriveKey("device", "user"));
  const DerivedKey key = *DeriveKey("device", "user");
  ASSERT_EQ(key.digestHex.size(), 64u);
  EXPECT_EQ(Str(key.digestHex).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Str(key.keyText) + Str(key.ivText), Str(key.digestHex));
  EXPECT_EQ(Str(BuildKeyMaterial("device", "user")), "devicequvekuser");
  // SHA-256 of "abc", FIPS 180-2.
  EXPECT_EQ(Str(Sha256Hex("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(KeyDerivation, SettingTheUserTextAsksForANewKeyAndTheSameTextGivesTheSameKey) {
  CipherContext context(Known("device"));
  ASSERT_TRUE(context.SetUserInfo("user"));
  EXPECT_FALSE(context.HoldsKey());
  const std::string first = Str(context.EncodeText("x"));
  EXPECT_TRUE(context.HoldsKey());

  // A new user text destroys the old key at once (its block is wiped as it is freed: the heap
  // tests' concern): none is held until the next derivation, which gives the same key again.
  ASSERT_TRUE(context.SetUserInfo("user"));
  EXPECT_FALSE(context.HoldsKey());
  EXPECT_EQ(Str(context.EncodeText("x")), first);

  // The salt stands between identifier and user text: moving bytes across it changes the key.
  EXPECT_NE(Str(DeriveKey("devic", "euser")->keyText), Str(DeriveKey("device", "user")->keyText));
  CipherContext moved(Known("devic"));
  ASSERT_TRUE(moved.SetUserInfo("euser"));
  EXPECT_NE(Str(moved.EncodeText("x")), first);
}

}  // namespace
}  // namespace velmora

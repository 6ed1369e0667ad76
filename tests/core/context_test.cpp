// The context: fetching and converting the device identifier, readiness, key derivation, and
// what a call leaves behind when memory runs out or when its memory is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>

#include "context/cipher_context.h"
#include "context/key_derivation.h"
#include "crypto/text_codec.h"
#include "support/core_results.h"
#include "support/fake_identity.h"
#include "support/heap_watch.h"

namespace velmora {
namespace {

using testing::FakeIdentity;
using testing::HeapWatch;
using testing::Known;
using testing::Loaded;
using testing::Str;

// Sets an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
#if defined(_WIN32)
    _putenv_s(name_, value ? value : "");
#else
    value ? setenv(name_, value, 1) : unsetenv(name_);
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DeviceId, AsciiIdentifierIsReadOnceAndKeptByteForByte) {
  FakeIdentity identity;
  identity.id = u"7806f85a-1b1a-453d-bb46-ca72aea6893a";
  CipherContext context(Loaded(identity));
  EXPECT_EQ(Str(context.deviceId), "7806f85a-1b1a-453d-bb46-ca72aea6893a");
  EXPECT_EQ(identity.lengthCalls, 1);
  EXPECT_EQ(identity.readCalls, 1);
  EXPECT_FALSE(context.IsReady());
  ASSERT_TRUE(context.SetUserInfo("u"));
  EXPECT_TRUE(context.IsReady());
}

TEST(DeviceId, UnavailableIdentifierLeavesItEmpty) {
  const struct {
    const char* what;
    std::int32_t length;  // 0 means: the natural length
    std::int32_t result;
    int reads;
  } cases[] = {
      {"device library fails", 0, 1, 1},
      {"device library fails with a negative code", 0, -7, 1},
      {"reported length zero", -100, 0, 0},  // -100 stands for a reported 0, see below
      {"negative length", -1, 0, 0},
      {"most negative length", INT32_MIN, 0, 0},
      // Above any real identifier: not asked for, and no buffer of that size is made.
      {"length just above the cap", MaxDeviceIdUnits + 1, 0, 0},
      {"length whose bytes overflow 32 bits", 0x40000000, 0, 0},
      {"largest length", INT32_MAX, 0, 0},
  };
  for (const auto& c : cases) {
    FakeIdentity identity;
    if (c.length == -100)
      identity.reportedLength = 0;
    else if (c.length != 0)
      identity.reportedLength = c.length;
    identity.result = c.result;
    CipherContext context(Loaded(identity));
    EXPECT_TRUE(context.deviceId.empty()) << c.what;
    EXPECT_EQ(identity.readCalls, c.reads) << c.what;
    ASSERT_TRUE(context.SetUserInfo("user"));
    EXPECT_FALSE(context.IsReady()) << c.what;
  }
}

TEST(DeviceId, TakesAtMostTheReportedUnitsAndStopsAtTheFirstZero) {
  FakeIdentity shorter;
  shorter.id = u"abcdef";
  shorter.reportedLength = 3;  // no room for the whole identifier, nor for its zero unit
  EXPECT_EQ(Str(CipherContext(Loaded(shorter)).deviceId), "abc");

  FakeIdentity exactFit;  // fills its whole buffer, and the unit past it is not zero
  exactFit.id = u"device-010";
  exactFit.reportedLength = 10;  // no room for a zero unit
  exactFit.unitPastTheBuffer = true;
  EXPECT_EQ(Str(CipherContext(Loaded(exactFit)).deviceId), "device-010");

  FakeIdentity embedded;
  embedded.id = std::u16string(u"ab\0cd", 5);
  EXPECT_EQ(Str(CipherContext(Loaded(embedded)).deviceId), "ab");

  FakeIdentity atTheCap;  // the longest buffer still asked for
  atTheCap.reportedLength = MaxDeviceIdUnits;
  EXPECT_EQ(Str(CipherContext(Loaded(atTheCap)).deviceId), "device-0001");
  EXPECT_EQ(atTheCap.readCalls, 1);
}

TEST(DeviceId, ConvertsUnderTheUserDefaultLocaleWithoutChangingTheProcessLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  {
    const ScopedEnvironment locale("LC_ALL", "C.UTF-8");
    FakeIdentity identity;
    identity.id = u"Ger\u00e4t-42 \U0001F511";  // a BMP letter and a surrogate pair
#if defined(_WIN32)
    // Windows converts to the ANSI code page of the user's default locale (1252 here): the
    // letter becomes one byte and the key symbol, which 1252 lacks, makes the identifier unusable.
    identity.id = u"Ger\u00e4t-42";
    EXPECT_EQ(Str(CipherContext(Loaded(identity)).deviceId), "Ger\xe4t-42");
    // The euro sign is 0x80 in 1252 and not in Latin-1: a conversion that ignores the locale
    // object (the C library's own "C" locale) cannot give this byte.
    identity.id = u"\u20ac-42";
    EXPECT_EQ(Str(CipherContext(Loaded(identity)).deviceId), "\x80-42");
#else
    EXPECT_EQ(Str(CipherContext(Loaded(identity)).deviceId), "Ger\xc3\xa4t-42 \xf0\x9f\x94\x91");
    identity.id = u"lone \xd800 surrogate";
    EXPECT_TRUE(CipherContext(Loaded(identity)).deviceId.empty());
#endif
  }
#if !defined(_WIN32)
  {
    const ScopedEnvironment locale("LC_ALL", "C");
    FakeIdentity identity;
    identity.id = u"Ger\u00e4t";  // not representable in the C locale: no identifier
    EXPECT_TRUE(CipherContext(Loaded(identity)).deviceId.empty());
  }
#endif
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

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
  const std::string first = Str(context.EncodeText("x"));
  const std::string key = Str(context.keyText);

  // A new user text wipes the old key at once: nothing of it stays until the next derivation.
  ASSERT_TRUE(context.SetUserInfo("user"));
  EXPECT_TRUE(context.digestHex.empty());
  EXPECT_TRUE(context.keyText.empty());
  EXPECT_TRUE(context.ivText.empty());
  const auto* rounds = reinterpret_cast<const unsigned char*>(&context.roundKeys);
  EXPECT_EQ(std::count(rounds, rounds + sizeof context.roundKeys, 0), static_cast<long>(sizeof context.roundKeys))
      << "the old round keys stayed";
  EXPECT_EQ(Str(context.EncodeText("x")), first);
  EXPECT_EQ(Str(context.keyText), key);

  // The salt stands between identifier and user text: moving bytes across it changes the key.
  EXPECT_NE(Str(DeriveKey("devic", "euser")->keyText), key);
}

// Every stored text of a context, to compare before and after a call.
std::vector<std::string> Snapshot(const CipherContext& c) {
  return {Str(c.userInfo), Str(c.deviceId),    Str(c.digestHex),  Str(c.keyText),
          Str(c.ivText),   Str(c.encodedText), Str(c.decodedText)};
}

// Runs call with its nth allocation failing, for every n the call makes; each failure must be
// reported (call answers false), leave the context exactly as it was and leak nothing, and the
// next try must succeed.
void SweepAllocationFailures(CipherContext& context, const std::function<bool()>& call, const char* what) {
  for (long n = 1;; ++n) {
    const auto before = Snapshot(context);
    bool failed = false;
    {
      const testing::FailingAllocation failing(n);
      failed = !call();
      if (failed) {
        EXPECT_EQ(HeapWatch::Live(), 0) << what << ": allocation " << n << " leaked";
      }
    }
    if (!failed) {
      EXPECT_GT(n, 1) << what << " made no allocation to fail";
      return;
    }
    EXPECT_EQ(Snapshot(context), before) << what << ": allocation " << n;
  }
}

TEST(ExhaustedMemory, EveryCallLeavesTheContextAsItWas) {
  if (!testing::HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  CipherContext context(Known("device"));
  SweepAllocationFailures(
      context, [&] { return context.SetUserInfo("first user"); }, "first user text");
  SweepAllocationFailures(
      context, [&] { return context.EncodeText("text to keep") != nullptr; }, "encode with a new key");
  const std::string cipher = Str(context.encodedText);
  SweepAllocationFailures(
      context, [&] { return context.DecodeText(cipher) != nullptr; }, "decode");
  EXPECT_EQ(Str(context.decodedText), "text to keep");
  SweepAllocationFailures(
      context, [&] { return context.SetUserInfo("second user"); }, "second user text");
  SweepAllocationFailures(
      context, [&] { return context.DecodeText(cipher) != nullptr; }, "decode with a new key");
  const std::string longText(4096, 'z');
  SweepAllocationFailures(
      context, [&] { return context.EncodeText(longText) != nullptr; }, "long encode");
}

TEST(ExhaustedMemory, ConstructionEitherCompletesOrLeavesNothing) {
  if (!testing::HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  // Every allocation, the identifier buffer's included, abandons fetching the identifier, which
  // reports it and can be tried again: a failure that passes must not leave the process without
  // an identifier for good.
  for (long n = 1; n < 100; ++n) {
    FakeIdentity identity;
    bool failed = false, reached = false, empty = false;
    {
      const testing::FailingAllocation failing(n);
      std::optional<Text> id = LoadDeviceId(identity);
      failed = !id;
      if (id) empty = id->empty();
      id.reset();
      reached = HeapWatch::Allocations() >= n;
      if (failed) {
        EXPECT_EQ(HeapWatch::Live(), 0) << "allocation " << n << " leaked";
      }
    }
    if (!reached) {
      EXPECT_FALSE(empty);
      EXPECT_GT(n, 2);
      break;
    }
    EXPECT_TRUE(failed) << "allocation " << n;
    if (n == 1) {
      EXPECT_EQ(identity.readCalls, 0) << "the identifier was read without its buffer";
    }
    EXPECT_EQ(Str(CipherContext(Loaded(identity)).deviceId), "device-0001") << "retry after allocation " << n;
  }
}

TEST(Secrets, EveryBlockTheContextFreesWasWipedFirst) {
  if (!testing::HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  // Everything the test itself allocates is made before the watch starts, so that every block
  // freed while it watches belongs to the library.
  const std::string longText(100, 's');
  std::string cipher(CiphertextLength(longText.size()), '\0');
  FakeIdentity identity;
  HeapWatch::Reset();
  HeapWatch::CheckWipes(true);
  {
    CipherContext context(Loaded(identity));
    ASSERT_TRUE(context.SetUserInfo("first user"));
    const Text& encoded = *context.EncodeText(longText);
    std::copy(encoded.begin(), encoded.end(), cipher.begin());
    ASSERT_NE(context.DecodeText(cipher), nullptr);
    ASSERT_TRUE(context.SetUserInfo("second user"));  // replaces the user text, empties the digest
    ASSERT_NE(context.EncodeText("replaced ciphertext"), nullptr);
    ASSERT_NE(context.DecodeText(cipher), nullptr);
  }  // tear-down
  HeapWatch::CheckWipes(false);
  EXPECT_GT(HeapWatch::Allocations(), 10);
  EXPECT_EQ(HeapWatch::UnwipedFrees(), 0);
}

TEST(Secrets, AShorterResultInTheSameBufferLeavesNothingOfTheLongerOne) {
  CipherContext context(Known("device"));
  ASSERT_TRUE(context.SetUserInfo("user"));
  const std::string longText(200, 'p');
  const std::string longCipher = Str(context.EncodeText(longText));
  const std::string shortCipher = Str(context.EncodeText("short"));
  ASSERT_NE(context.DecodeText(longCipher), nullptr);
  const std::uint8_t* buffer = context.decodedText.data();
  ASSERT_EQ(Str(context.DecodeText(shortCipher)), "short");
  ASSERT_EQ(context.decodedText.data(), buffer) << "expected the buffer to be reused";
  // The bytes past the new end, up to the old one, once held plaintext.
  for (std::size_t i = 5; i < longText.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
  EXPECT_EQ(Str(context.EncodeText("again")).size(), 32u);
  EXPECT_EQ(Str(context.DecodeText(longCipher)), longText);
}

}  // namespace
}  // namespace velmora

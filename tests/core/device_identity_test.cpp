// The device identifier: fetched once through the identity interface, each failure and odd
// length of the device library, the conversion under the user's default locale, and fetching it
// when memory runs out.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "context/cipher_context.h"
#include "context/device_identity.h"
#include "support/core_results.h"
#include "support/fake_identity.h"
#include "support/heap_watch.h"

namespace velmora {
namespace {

using testing::FakeIdentity;
using testing::HeapWatch;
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
  EXPECT_EQ(std::string(context.DeviceId()), "7806f85a-1b1a-453d-bb46-ca72aea6893a");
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
    EXPECT_TRUE(context.DeviceId().empty()) << c.what;
    EXPECT_EQ(identity.readCalls, c.reads) << c.what;
    ASSERT_TRUE(context.SetUserInfo("user"));
    EXPECT_FALSE(context.IsReady()) << c.what;
  }
}

TEST(DeviceId, TakesAtMostTheReportedUnitsAndStopsAtTheFirstZero) {
  FakeIdentity shorter;
  shorter.id = u"abcdef";
  shorter.reportedLength = 3;  // no room for the whole identifier, nor for its zero unit
  EXPECT_EQ(std::string(CipherContext(Loaded(shorter)).DeviceId()), "abc");

  FakeIdentity exactFit;  // fills its whole buffer, and the unit past it is not zero
  exactFit.id = u"device-010";
  exactFit.reportedLength = 10;  // no room for a zero unit
  exactFit.unitPastTheBuffer = true;
  EXPECT_EQ(std::string(CipherContext(Loaded(exactFit)).DeviceId()), "device-010");

  FakeIdentity embedded;
  embedded.id = std::u16string(u"ab\0cd", 5);
  EXPECT_EQ(std::string(CipherContext(Loaded(embedded)).DeviceId()), "ab");

  FakeIdentity atTheCap;  // the longest buffer still asked for
  atTheCap.reportedLength = MaxDeviceIdUnits;
  EXPECT_EQ(std::string(CipherContext(Loaded(atTheCap)).DeviceId()), "device-0001");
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
    EXPECT_EQ(std::string(CipherContext(Loaded(identity)).DeviceId()), "Ger\xe4t-42");
    // The euro sign is 0x80 in 1252 and not in Latin-1: a conversion that ignores the locale
    // object (the C library's own "C" locale) cannot give this byte.
    identity.id = u"\u20ac-42";
    EXPECT_EQ(std::string(CipherContext(Loaded(identity)).DeviceId()), "\x80-42");
#else
    EXPECT_EQ(std::string(CipherContext(Loaded(identity)).DeviceId()), "Ger\xc3\xa4t-42 \xf0\x9f\x94\x91");
    identity.id = u"lone \xd800 surrogate";
    EXPECT_TRUE(CipherContext(Loaded(identity)).DeviceId().empty());
#endif
  }
#if !defined(_WIN32)
  {
    const ScopedEnvironment locale("LC_ALL", "C");
    FakeIdentity identity;
    identity.id = u"Ger\u00e4t";  // not representable in the C locale: no identifier
    EXPECT_TRUE(CipherContext(Loaded(identity)).DeviceId().empty());
  }
#endif
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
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
    EXPECT_EQ(std::string(CipherContext(Loaded(identity)).DeviceId()), "device-0001") << "retry after allocation " << n;
  }
}

}  // namespace
}  // namespace velmora

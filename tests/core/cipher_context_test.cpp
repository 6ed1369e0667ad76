// The context: what a call leaves behind when memory runs out on the way, and when the memory
// of its texts is released or reused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "context/cipher_context.h"
#include "crypto/codec/text_codec.h"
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

// What a context shows of its state, to compare before and after a call: its identifier, whether
// it is ready and holds a key, and its two results. (A failed SetUserInfo keeps the old key, so
// the user text it was derived from stays too.)
std::vector<std::string> Snapshot(const CipherContext& c) {
  return {std::string(c.DeviceId()), c.IsReady() ? "ready" : "not ready", c.HoldsKey() ? "key" : "no key",
          Str(c.EncodedText()), Str(c.DecodedText())};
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
  const std::string cipher = Str(context.EncodedText());
  SweepAllocationFailures(
      context, [&] { return context.DecodeText(cipher) != nullptr; }, "decode");
  EXPECT_EQ(Str(context.DecodedText()), "text to keep");
  SweepAllocationFailures(
      context, [&] { return context.SetUserInfo("second user"); }, "second user text");
  SweepAllocationFailures(
      context, [&] { return context.DecodeText(cipher) != nullptr; }, "decode with a new key");
  const std::string longText(4096, 'z');
  SweepAllocationFailures(
      context, [&] { return context.EncodeText(longText) != nullptr; }, "long encode");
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
  const std::uint8_t* buffer = context.DecodedText().data();
  ASSERT_EQ(Str(context.DecodeText(shortCipher)), "short");
  ASSERT_EQ(context.DecodedText().data(), buffer) << "expected the buffer to be reused";
  // The bytes past the new end, up to the old one, once held plaintext.
  for (std::size_t i = 5; i < longText.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
  EXPECT_EQ(Str(context.EncodeText("again")).size(), 32u);
  EXPECT_EQ(Str(context.DecodeText(longCipher)), longText);
}

}  // namespace
}  // namespace velmora

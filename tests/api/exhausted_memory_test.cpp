// The exported functions when memory runs out: during the first call, and in every allocation
// of the later ones.
// Every test runs in a process of its own (see CMakeLists.txt), because the library's context
// lives for the whole process.
#include <gtest/gtest.h>

#include <string>

#include "Velmora.h"
#include "api/host_calls.h"
#include "support/heap_watch.h"
#include "support/mareth_stub.h"

namespace {

using velmora::testing::Decode;
using velmora::testing::Encode;
using velmora::testing::Ok;

// The exported calls allocate through the test allocator only where the library shares the
// program's heap functions: the sanitizer builds, not the DLL nor the Linux library that ship,
// which have their own inside (the core's tests cover exhausted memory there).
bool LibraryUsesTheTestAllocator() {
#if defined(VELMORA_LIBRARY_OWN_HEAP)
  return false;
#else
  return velmora::testing::HeapWatch::Active();
#endif
}

TEST(ExhaustedMemory, DuringTheFirstCallTheContextIsBuiltAgainByTheNext) {
  if (!LibraryUsesTheTestAllocator()) GTEST_SKIP() << "the library's allocations are not the test allocator's";
  using velmora::testing::HeapWatch;
  // The first allocation of the first call is the identifier buffer, the second falls later in
  // the context's construction: either abandons it, and the next call starts it again. Running
  // out of memory must never leave the process without an identifier for good.
  HeapWatch::Reset();
  HeapWatch::FailAt(1);
  EXPECT_EQ(KVX_SetUserInfo("user"), VELMORA_RESULT_NO_MEMORY);
  EXPECT_EQ(MarethStub_ReadCalls(), 0);
  HeapWatch::Reset();
  HeapWatch::FailAt(2);
  EXPECT_EQ(KVX_SetUserInfo("user"), VELMORA_RESULT_NO_MEMORY);
  HeapWatch::FailAt(0);
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  EXPECT_EQ(MarethStub_ReadCalls(), 2);
  EXPECT_EQ(MarethStub_LengthCalls(), 3);
}

TEST(ExhaustedMemory, LaterCallsAnswerThreeAndChangeNothing) {
  if (!LibraryUsesTheTestAllocator()) GTEST_SKIP() << "the library's allocations are not the test allocator's";
  using velmora::testing::HeapWatch;
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  std::string kept, text;
  ASSERT_EQ(Encode("kept", kept), Ok);
  ASSERT_EQ(Decode(kept, text), Ok);
  // n runs through every allocation the three calls make together, until none fails.
  int failures = 0;
  for (long n = 1;; ++n) {
    // Each call below must allocate: the encode derives the key again, the decode's text is
    // longer than any before, and the user text is new.
    ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
    const std::string longer(static_cast<std::size_t>(32 * (n + 1)), 'A');
    int length = -1, decodedLength = -1;
    HeapWatch::FailAt(n);
    const int encode = KVX_EncodeAESCBC(&length, "replacement");
    const int decode = KVX_DecodeAESCBC(&decodedLength, longer.c_str());
    const int user = KVX_SetUserInfo("another user");
    HeapWatch::FailAt(0);
    int failed = 0;
    for (int result : {encode, decode, user}) {
      if (result == VELMORA_RESULT_NO_MEMORY)
        ++failed;
      else
        EXPECT_EQ(result, Ok);
    }
    ASSERT_LE(failed, 1) << "allocation " << n;
    if (failed == 0) break;
    ++failures;
    char buffer[64];
    if (encode == VELMORA_RESULT_NO_MEMORY) {
      EXPECT_EQ(length, -1);
      ASSERT_EQ(KVX_GetEncodedData(buffer), Ok);
      EXPECT_EQ(std::string(buffer), kept);
    }
    if (decode == VELMORA_RESULT_NO_MEMORY) {
      EXPECT_EQ(decodedLength, -1);
      ASSERT_EQ(KVX_GetDecodedData(buffer), Ok);
      EXPECT_EQ(std::string(buffer), "kept");
    }
    if (user == VELMORA_RESULT_NO_MEMORY) {
      ASSERT_EQ(Encode("kept", text), Ok);
      EXPECT_EQ(text, kept) << "the user text changed although the call failed";
    }
    // Put the first user text and both results back for the next round.
    ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
    ASSERT_EQ(Encode("kept", text), Ok);
    ASSERT_EQ(text, kept);
    ASSERT_EQ(Decode(kept, text), Ok);
  }
  EXPECT_GE(failures, 6);
}

}  // namespace

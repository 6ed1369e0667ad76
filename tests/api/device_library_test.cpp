// The library over a device identity library that fails, reports a length no identifier has,
// or calls back into the library from inside the first call.
// Every test runs in a process of its own (see CMakeLists.txt), because the library's context
// lives for the whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Velmora.h"
#include "api/host_calls.h"
#include "support/mareth_stub.h"
#include "support/threads.h"

namespace {

using velmora::testing::Decode;
using velmora::testing::Encode;
using velmora::testing::NotReady;
using velmora::testing::Ok;

TEST(DeviceLibrary, FailingDeviceLibraryMeansNotReadyForTheWholeProcess) {
  MarethStub_SetResult(5);
  EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  int length = 9;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
    EXPECT_EQ(KVX_DecodeAESCBC(&length, "00"), NotReady);
    EXPECT_EQ(KVX_GetEncodedData(buffer), NotReady);
    EXPECT_EQ(KVX_GetDecodedData(buffer), NotReady);
    MarethStub_SetResult(0);  // recovering later does not matter: the identifier is read once
    EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  }
  EXPECT_EQ(length, 9);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
}

TEST(DeviceLibrary, UnusableReportedLengthMeansNotReady) {
  MarethStub_SetReportedLength(-1);
  EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  int length = 0;
  EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
  EXPECT_EQ(MarethStub_ReadCalls(), 0);
}

// An identifier of no units derives no key: neither the five functions nor a key call take it.
TEST(DeviceLibrary, AnEmptyIdentifierMeansNotReadyForKeysAsForTheFive) {
  MarethStub_SetReportedLength(0);
  VelmoraKey* key = nullptr;
  EXPECT_EQ(KVX_CreateKey(&key, "user", 4), NotReady);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  int length = 0;
  EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
  EXPECT_EQ(KVX_CreateKey(&key, "user", 4), NotReady);
}

TEST(DeviceLibrary, ReportedLengthAboveAnyRealIdentifierMeansNotReadyWithoutAsking) {
  // 0x40000000 units are 2 GiB: more than a 32-bit process can ever allocate.
  MarethStub_SetReportedLength(0x40000000);
  EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  int length = 0;
  EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
  EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  EXPECT_EQ(MarethStub_LengthCalls(), 1);
  EXPECT_EQ(MarethStub_ReadCalls(), 0);
}

TEST(DeviceLibrary, ADeviceLibraryThatCallsBackIntoTheLibraryGetsNotReadyAtOnce) {
  // Its calls come while its own thread holds the call lock for the first call: they must not
  // wait for it, and the first call must go on.
  MarethStub_WhenAsked(MarethStub_CallBack);
  EXPECT_EQ(KVX_SetUserInfo("calling host"), Ok);
  MarethStub_WhenAsked(MarethStub_Answer);
  EXPECT_EQ(MarethStub_CallBackResult(0), NotReady);
  EXPECT_EQ(MarethStub_CallBackResult(1), NotReady);
  std::string cipher, text;
  ASSERT_EQ(Encode("after the call back", cipher), Ok);
  ASSERT_EQ(Decode(cipher, text), Ok);
  EXPECT_EQ(text, "after the call back");
}

TEST(DeviceLibrary, AThreadThatCallsWhileTheFirstCallIsInsideWaitsForItAfterACallBack) {
  // The call back's own calls neither took nor may release the lock that the first call holds:
  // the device library is still inside it, and another thread must wait until it ends.
  MarethStub_WhenAsked(MarethStub_CallBackAndPause);
  std::atomic<int> finished{0};
  int first = -1, second = -1, stillPausing = -1;
  {
    velmora::testing::JoinedThread firstCall([&] {
      first = KVX_SetUserInfo("first call");
      ++finished;
    });
    // The call back is over at once; the device library then waits for 300 ms. The second
    // call starts once the first is inside that wait, however slowly the machine runs, and
    // notes whether that wait was still going on when its own call ended: which of the two
    // threads gets on after the lock is released is up to the scheduler.
    while (MarethStub_Pausing() == 0 && finished.load() == 0) std::this_thread::yield();
    velmora::testing::JoinedThread secondCall([&] {
      second = KVX_SetUserInfo("second call");
      stillPausing = MarethStub_Pausing();
    });
  }
  EXPECT_EQ(first, Ok);
  EXPECT_EQ(second, Ok);
  EXPECT_EQ(MarethStub_CallBackResult(0), NotReady);
  EXPECT_EQ(stillPausing, 0) << "the second thread's call got in while the first was inside the device library";
  EXPECT_EQ(MarethStub_LengthCalls(), 1);
}

}  // namespace

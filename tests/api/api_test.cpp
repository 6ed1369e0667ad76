// The library as a host sees it: the five exported functions of the built shared library, with
// the test-only device identity library in place of the real one. Every test runs in a process
// of its own (see CMakeLists.txt), because the library's context lives for the whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>

#include "Velmora.h"
#include "crypto/text_codec.h"
#include "support/guarded_region.h"
#include "support/heap_watch.h"
#include "support/known_answers.h"
#include "support/mareth_stub.h"
#include "support/sanitized.h"
#include "support/threads.h"

namespace {

constexpr int Ok = VELMORA_RESULT_OK;
constexpr int NotReady = VELMORA_RESULT_NOT_READY;
constexpr int Refused = VELMORA_RESULT_REFUSED;

// Encodes through the two-call protocol; returns the result code and fills cipher on success.
int Encode(const std::string& text, std::string& cipher) {
  int length = -1;
  const int result = KVX_EncodeAESCBC(&length, text.c_str());
  if (result != Ok) return result;
  std::vector<char> buffer(static_cast<std::size_t>(length));
  EXPECT_EQ(KVX_GetEncodedData(buffer.data()), Ok);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
  cipher.assign(buffer.data());
  return Ok;
}

int Decode(const std::string& cipher, std::string& text) {
  int length = -1;
  const int result = KVX_DecodeAESCBC(&length, cipher.c_str());
  if (result != Ok) return result;
  std::vector<char> buffer(static_cast<std::size_t>(length));
  EXPECT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
  text.assign(buffer.data());
  return Ok;
}

TEST(Calls, RoundTripMatchesTheFormatAndCallsTheDeviceLibraryOnce) {
  // A row of the independent whole-format known answers (format-kat.tsv).
  const std::string plain = velmora::testing::FromHex("64f612b2b8b9882bea5ee3080c8f62049fbbf81bf7dd58a4c9319ad0d8cb8f");
  const std::string expected = "5324F720C6D6B408CA59A01E0D47266EE88F6515F87E451CFD3057731B07C4F4";
  MarethStub_SetIdentifier(u"7806f85a-1b1a-453d-bb46-ca72aea6893a");
  ASSERT_EQ(KVX_SetUserInfo("Zo\xc3\xab"), Ok);
  std::string cipher, text;
  ASSERT_EQ(Encode(plain, cipher), Ok);
  EXPECT_EQ(cipher, expected);
  ASSERT_EQ(Decode(cipher, text), Ok);
  EXPECT_EQ(text, plain);

  // Lower case decodes too, and a cut-short odd-length text gives some text without failing.
  std::string lower = cipher;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(Decode(lower, text), Ok);
  EXPECT_EQ(text, plain);
  int length = 0;
  ASSERT_EQ(KVX_DecodeAESCBC(&length, cipher.substr(0, 33).c_str()), Ok);
  char again[64];
  ASSERT_EQ(KVX_GetDecodedData(again), Ok);
  ASSERT_EQ(KVX_GetDecodedData(again), Ok);  // a result can be copied out again
  EXPECT_EQ(std::strlen(again) + 1, static_cast<std::size_t>(length));

  ASSERT_EQ(KVX_SetUserInfo("Zo\xc3\xab"), Ok);  // the same user text again: the same key
  ASSERT_EQ(Encode(plain, cipher), Ok);
  EXPECT_EQ(cipher, expected);
  EXPECT_EQ(MarethStub_LengthCalls(), 1);
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
}

TEST(Calls, GettersBeforeAnyResult) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(KVX_GetEncodedData(buffer), NotReady);
  EXPECT_EQ(KVX_GetDecodedData(buffer), NotReady);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  int length = 77;
  EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, "00"), NotReady);
  EXPECT_EQ(length, 77);

  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  EXPECT_EQ(KVX_GetEncodedData(buffer), Ok);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0x", 2));
  EXPECT_EQ(KVX_GetDecodedData(buffer + 1), Ok);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0x", 3));
}

TEST(Calls, RefusalsChangeNothing) {
  // An empty or missing user text is refused before the context is even built.
  EXPECT_EQ(KVX_SetUserInfo(""), Refused);
  EXPECT_EQ(KVX_SetUserInfo(nullptr), Refused);
  EXPECT_EQ(MarethStub_ReadCalls(), 0);
  // Readiness is tested before the arguments.
  int length = 5;
  EXPECT_EQ(KVX_EncodeAESCBC(nullptr, nullptr), NotReady);
  EXPECT_EQ(KVX_DecodeAESCBC(nullptr, nullptr), NotReady);
  EXPECT_EQ(KVX_GetEncodedData(nullptr), NotReady);
  EXPECT_EQ(KVX_GetDecodedData(nullptr), NotReady);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, std::string(5000, 'a').c_str()), NotReady);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, std::string(9000, 'a').c_str()), NotReady);

  ASSERT_EQ(KVX_SetUserInfo("first"), Ok);
  std::string cipher, text;
  ASSERT_EQ(Encode("kept", cipher), Ok);
  ASSERT_EQ(Decode(cipher, text), Ok);

  EXPECT_EQ(KVX_SetUserInfo(""), Refused);  // "first" stays in force
  EXPECT_EQ(KVX_EncodeAESCBC(nullptr, "x"), Refused);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, nullptr), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(nullptr, "00"), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, nullptr), Refused);
  EXPECT_EQ(KVX_GetEncodedData(nullptr), Refused);
  EXPECT_EQ(KVX_GetDecodedData(nullptr), Refused);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, std::string(4097, 'a').c_str()), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, std::string(8225, 'a').c_str()), Refused);
  EXPECT_EQ(length, 5);

  std::vector<char> buffer(cipher.size() + 1);
  ASSERT_EQ(KVX_GetEncodedData(buffer.data()), Ok);
  EXPECT_EQ(std::string(buffer.data()), cipher);
  ASSERT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
  EXPECT_EQ(std::string(buffer.data()), "kept");
  std::string again;
  ASSERT_EQ(Encode("kept", again), Ok);
  EXPECT_EQ(again, cipher);  // still under "first"
}

TEST(Calls, LimitsLetTheLongestTextTravelBothWays) {
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  const std::string longest(VELMORA_MAX_ENCODE_INPUT, 'L');
  std::string cipher, text;
  int length = 0;
  ASSERT_EQ(KVX_EncodeAESCBC(&length, longest.c_str()), Ok);
  EXPECT_EQ(length, 8225);
  ASSERT_EQ(Encode(longest, cipher), Ok);
  ASSERT_EQ(cipher.size(), static_cast<std::size_t>(VELMORA_MAX_DECODE_INPUT));
  ASSERT_EQ(Decode(cipher, text), Ok);  // 8224 characters are accepted
  EXPECT_EQ(text, longest);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, (longest + "L").c_str()), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, (cipher + "0").c_str()), Refused);
  ASSERT_EQ(Encode("", cipher), Ok);
  EXPECT_EQ(cipher.size(), 32u);
}

TEST(Calls, GarbageCiphertextIsDecodedOrRefusedAndTheGetterKeepsToItsLength) {
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  std::string kept, text;
  ASSERT_EQ(Encode("kept", kept), Ok);
  ASSERT_EQ(Decode(kept, text), Ok);

  // Bytes a host might hand over from a damaged file or a user's typing: none of them zero.
  std::uint32_t state = 0x9E3779B9u;
  auto garbage = [&](std::size_t size, const std::string& alphabet) {
    std::string out(size, '\0');
    for (char& c : out) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = alphabet.empty() ? static_cast<char>(1 + state % 255) : alphabet[state % alphabet.size()];
    }
    return out;
  };
  const std::string hexAndNot = "0123456789abcdefABCDEFgG \t-:xX\xff\x80";
  const std::vector<std::string> cases = {garbage(1, ""),
                                          garbage(2, ""),
                                          garbage(31, ""),
                                          garbage(33, ""),
                                          garbage(1000, ""),
                                          garbage(8223, ""),
                                          garbage(8224, ""),
                                          garbage(8225, ""),
                                          garbage(20000, ""),
                                          garbage(65, hexAndNot),
                                          garbage(8224, hexAndNot),
                                          std::string(100, 'G'),
                                          std::string(8224, '\xff'),
                                          "0x41",
                                          "  ",
                                          kept.substr(1),
                                          kept + "Z"};
  std::string previous = "kept";
  for (const std::string& hexText : cases) {
    SCOPED_TRACE("a text of " + std::to_string(hexText.size()) + " characters");
    int length = -1;
    const int result = KVX_DecodeAESCBC(&length, hexText.c_str());
    if (hexText.size() > VELMORA_MAX_DECODE_INPUT) {
      EXPECT_EQ(result, Refused);
      EXPECT_EQ(length, -1);
      std::vector<char> buffer(previous.size() + 1);
      ASSERT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
      EXPECT_EQ(std::string(buffer.data()), previous) << "a refused call replaced the result";
      continue;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 16, '\x5a');
    ASSERT_EQ(result, Ok);
    ASSERT_GE(length, 1);
    ASSERT_LE(static_cast<std::size_t>(length), velmora::DecodeBufferLength(hexText.size()) + 1);
    ASSERT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
    EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
    EXPECT_EQ(std::string(buffer.data() + length, 16), std::string(16, '\x5a')) << "the getter wrote past the length";
    previous.assign(buffer.data());
  }
  ASSERT_EQ(Decode(kept, text), Ok);  // and the context still works
  EXPECT_EQ(text, "kept");
}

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

using velmora::testing::GuardedRegion;

TEST(Calls, NothingIsReadOrWrittenPastTheEndOfAHostBuffer) {
  GuardedRegion region;
  ASSERT_TRUE(region.Ok());
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  // Getters into buffers of exactly the reported length.
  int length = 0;
  ASSERT_EQ(KVX_EncodeAESCBC(&length, "guarded"), Ok);
  char* cipher = region.EndingAtGuard(static_cast<std::size_t>(length), 'x');
  ASSERT_EQ(KVX_GetEncodedData(cipher), Ok);
  EXPECT_EQ(std::strlen(cipher) + 1, static_cast<std::size_t>(length));
  const std::string kept(cipher);
  ASSERT_EQ(KVX_DecodeAESCBC(&length, kept.c_str()), Ok);
  char* text = region.EndingAtGuard(static_cast<std::size_t>(length), 'x');
  ASSERT_EQ(KVX_GetDecodedData(text), Ok);
  EXPECT_STREQ(text, "guarded");

  // Inputs at their limit with the zero byte as the last readable byte are taken; one byte more
  // and no zero byte before the guard page is refused, having read no further than the limit.
  char* longest = region.EndingAtGuard(VELMORA_MAX_ENCODE_INPUT + 1, 'L');
  longest[VELMORA_MAX_ENCODE_INPUT] = '\0';
  EXPECT_EQ(KVX_EncodeAESCBC(&length, longest), Ok);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, region.EndingAtGuard(VELMORA_MAX_ENCODE_INPUT + 1, 'L')), Refused);
  char* hex = region.EndingAtGuard(VELMORA_MAX_DECODE_INPUT + 1, 'A');
  hex[VELMORA_MAX_DECODE_INPUT] = '\0';
  EXPECT_EQ(KVX_DecodeAESCBC(&length, hex), Ok);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, region.EndingAtGuard(VELMORA_MAX_DECODE_INPUT + 1, 'A')), Refused);
  EXPECT_EQ(KVX_SetUserInfo(region.EndingAtGuard(2, '\0') + 1), Refused);
}

#if !defined(_WIN32)

bool UnderValgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Runs body in a forked child and returns its exit status, or -1 if it did not end within
// seconds (a hang must fail the test, not hold it). The child never returns into the test.
int InChild(const std::function<int()>& body, int seconds = 20) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -2;
  for (int waited = 0; waited < seconds * 1000; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(1000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// One round of the heaviest calls, with buffers any result fits in; the results are not checked
// (other threads' results can come in between).
void LongestRound(const char* text) {
  static_assert(VELMORA_MAX_ENCODE_INPUT < VELMORA_MAX_DECODE_INPUT);
  char cipher[VELMORA_MAX_DECODE_INPUT + 1];
  char plain[VELMORA_MAX_DECODE_INPUT + 1];
  int length = 0;
  if (KVX_EncodeAESCBC(&length, text) == Ok && KVX_GetEncodedData(cipher) == Ok &&
      KVX_DecodeAESCBC(&length, cipher) == Ok) {
    KVX_GetDecodedData(plain);
  }
}

// Every call on a torn-down context must answer "not ready" and touch nothing.
extern "C" void CallEveryFunctionAfterTheTearDown() {
  char buffer[VELMORA_MAX_DECODE_INPUT + 1];
  int length = 0;
  const bool notReady = KVX_SetUserInfo("late") == NotReady && KVX_EncodeAESCBC(&length, "late") == NotReady &&
                        KVX_GetEncodedData(buffer) == NotReady && KVX_DecodeAESCBC(&length, "00") == NotReady &&
                        KVX_GetDecodedData(buffer) == NotReady;
  if (!notReady) _exit(2);
}

// Registered before the first call, so it runs after the tear-down; it first gives a call that
// was inside the device library at the exit the time to finish.
extern "C" void CallEveryFunctionOnceTheLastCallEnded() {
  usleep(2 * MarethStub_PauseMilliseconds * 1000);
  CallEveryFunctionAfterTheTearDown();
}

void* FirstCallOnAThread(void*) {
  KVX_SetUserInfo("ending thread");
  return nullptr;
}

TEST(Process, AnExitWaitsForTheCallInsideTheDeviceLibraryBeforeTheTearDown) {
  // Torn down without the lock, the context would be built by that call after the tear-down, and
  // the calls after it would find it.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  const int status = InChild(
      [] {
        std::atexit(CallEveryFunctionOnceTheLastCallEnded);
        MarethStub_WhenAsked(MarethStub_Pause);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, FirstCallOnAThread, nullptr) != 0) return 3;
        pthread_detach(thread);
        usleep(MarethStub_PauseMilliseconds * 1000 / 3);  // the thread is inside the device library now
        std::exit(0);
      },
      10);
  EXPECT_EQ(status, 0) << (status == -1 ? "the exit hung" : status == 2 ? "a call after the tear-down worked" : "");
}

TEST(Process, AForkLeavesNoTraceForTheNextForkFromInsideACall) {
  // After one fork, a second one from inside a call (by the device library) must still leave the
  // call lock with the calling thread: the device library's own call back answers not ready.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  const int status = InChild(
      [] {
        if (InChild([] { return 0; }, 5) != 0) return 3;
        MarethStub_ForkWhenAsked(1);
        MarethStub_WhenAsked(MarethStub_CallBack);
        if (KVX_SetUserInfo("forking device") != Ok) return 4;
        return MarethStub_CallBackResult(0) == NotReady && MarethStub_CallBackResult(1) == NotReady ? 0 : 1;
      },
      10);
  EXPECT_EQ(status, 0) << (status == -1 ? "it hung" : status == 1 ? "the call back got in" : "");
}

TEST(Process, ExitWhileOtherThreadsAreInsideCallsIsClean) {
  // Threads keep calling while the process exits and the context is torn down under them.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  // (Fewer runs under the sanitizers, where an exit takes a second.)
  const int runs = VELMORA_SANITIZED ? 6 : 30;
  for (int run = 0; run < runs; ++run) {
    const int status = InChild([] {
      // Registered before the first call, so it runs after the tear-down.
      std::atexit(CallEveryFunctionAfterTheTearDown);
      if (KVX_SetUserInfo("exiting host") != Ok) return 1;
      // Plain static storage: nothing of the test's own may be destroyed under the threads.
      static char text[VELMORA_MAX_ENCODE_INPUT + 1];
      std::memset(text, 'e', VELMORA_MAX_ENCODE_INPUT);
      static std::atomic<int> started{0};
      for (int t = 0; t < 4; ++t) {
        std::thread([] {
          LongestRound(text);
          ++started;
          for (;;) {
            LongestRound(text);
            std::this_thread::yield();  // so that an exit on a serialising scheduler gets the lock
          }
        }).detach();
      }
      while (started.load() < 4) std::this_thread::yield();
      std::exit(0);
    });
    ASSERT_EQ(status, 0) << "run " << run << (status == -1 ? ": the exit hung" : "");
  }
}

TEST(Process, ForkWhileAnotherThreadIsInsideCallsLeavesTheChildAbleToCall) {
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  ASSERT_EQ(KVX_SetUserInfo("forking host"), Ok);
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::thread worker([&] {
    const std::string text(VELMORA_MAX_ENCODE_INPUT, 'f');
    while (!stop.load()) {
      LongestRound(text.c_str());
      ++rounds;
    }
  });
  while (rounds.load() == 0) std::this_thread::yield();
  int status = 0, child = 0;
  for (; child < 20 && status == 0; ++child) {
    status = InChild(
        [] {
          std::string cipher, text;
          if (KVX_SetUserInfo("child") != Ok || Encode("from the child", cipher) != Ok || Decode(cipher, text) != Ok ||
              text != "from the child") {
            return 1;
          }
          return 0;
        },
        10);
  }
  stop = true;
  worker.join();
  EXPECT_EQ(status, 0) << "child " << child << (status == -1 ? " hung" : "");
}

TEST(Process, ADeviceLibraryThatForksDuringTheFirstCallDoesNotHangIt) {
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  // The first call holds the call lock while it asks the device library, whose fork then runs
  // the library's fork handlers on that same thread. In a child, so that a hang fails in time.
  MarethStub_ForkWhenAsked(1);
  const int status = InChild(
      [] {
        std::string cipher, text;
        if (KVX_SetUserInfo("forking device") != Ok || Encode("after the fork", cipher) != Ok ||
            Decode(cipher, text) != Ok || text != "after the fork") {
          return 1;
        }
        return 0;
      },
      10);
  MarethStub_ForkWhenAsked(0);
  EXPECT_EQ(status, 0) << (status == -1 ? "the first call hung" : "the calls failed");
}

TEST(Process, AnExitFromInsideACallEndsTheProcess) {
  // A device library (or a new-handler, or a signal handler) that exits while its thread is
  // inside a call: the tear-down at exit runs on the thread that holds the call lock.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  const int status = InChild(
      [] {
        std::atexit(CallEveryFunctionAfterTheTearDown);
        MarethStub_WhenAsked(MarethStub_Exit);
        KVX_SetUserInfo("exiting device library");
        return 1;
      },
      10);
  EXPECT_EQ(status, MarethStub_ExitStatus) << (status == -1 ? "the exit hung" : "");
}

TEST(Process, AThreadThatEndsInsideTheFirstCallLeavesTheLibraryUsable) {
  // pthread_exit and cancellation unwind the thread through the library's frames; the call lock
  // must be released on the way and the context be built by the next call.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  for (const int action : {static_cast<int>(MarethStub_ExitThread), static_cast<int>(MarethStub_CancelThread)}) {
    const int status = InChild(
        [action] {
          MarethStub_WhenAsked(action);
          pthread_t thread;
          if (pthread_create(&thread, nullptr, FirstCallOnAThread, nullptr) != 0) return 3;
          pthread_join(thread, nullptr);
          MarethStub_WhenAsked(MarethStub_Answer);
          std::string cipher, text;
          if (KVX_SetUserInfo("after the thread") != Ok || Encode("still usable", cipher) != Ok ||
              Decode(cipher, text) != Ok || text != "still usable") {
            return 1;
          }
          return 0;
        },
        10);
    EXPECT_EQ(status, 0) << "action " << action << (status == -1 ? ": the next call hung" : "");
  }
}

// The shortest calls, which spend the largest share of their time taking and releasing the call
// lock: a getter, a call refused by its argument, and the encode of 16 bytes.
using ShortCall = void (*)();
struct ShortLoop {
  const char* name;
  ShortCall call;
};
const ShortLoop shortLoops[] = {
    {"getter",
     [] {
       char buffer[64];
       KVX_GetEncodedData(buffer);
     }},
    {"refused call", [] { KVX_SetUserInfo(""); }},
    {"16-byte encode",
     [] {
       int length = 0;
       KVX_EncodeAESCBC(&length, "sixteen bytes!!!");
     }},
};

// A timer's signal lands at any instruction of a loop of calls: inside the lock, or on either
// side of taking and releasing it.
void ArmTimer(long microseconds) {
  itimerval timer{};
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

extern "C" void ExitFromTheHandler(int) { std::exit(0); }

volatile sig_atomic_t forks = 0;
volatile sig_atomic_t forkFailures = 0;
extern "C" void ForkFromTheHandler(int) {
  const pid_t child = fork();
  if (child == 0) {
    // The child's one thread may be inside a call: it answers at once either way.
    char buffer[64];
    KVX_GetEncodedData(buffer);
    _exit(0);
  }
  if (child < 0 || waitpid(child, nullptr, 0) != child) forkFailures = forkFailures + 1;
  forks = forks + 1;
  // The next one only now: a signal that arrives during a fork makes the kernel start it again.
  ArmTimer(20 + (forks * 37) % 180);
}

TEST(Process, AnExitFromASignalHandlerDuringTheShortestCallsNeverWaitsForItself) {
  // One signal a run, its handler calls exit: the tear-down must never wait for the lock that the
  // interrupted call holds (or is just taking or releasing).
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer holds a signal back to its own safe points, and reports the exit's frees";
#endif
#endif
  const int runs = VELMORA_SANITIZED ? 100 : 1000;
  for (const ShortLoop& loop : shortLoops) {
    int hangs = 0, failures = 0;
    for (int run = 0; run < runs; ++run) {
      const ShortCall call = loop.call;
      const long delay = 100 + (run * 7919L) % 1900;
      const int status = InChild(
          [call, delay] {
            if (KVX_SetUserInfo("signalled host") != Ok) return 3;
            call();
            signal(SIGALRM, ExitFromTheHandler);
            ArmTimer(delay);
            for (;;) call();
          },
          VELMORA_SANITIZED ? 10 : 3);
      if (status == -1)
        ++hangs;
      else if (status != 0)
        ++failures;
    }
    EXPECT_EQ(hangs, 0) << loop.name << ": " << hangs << " of " << runs << " runs hung";
    EXPECT_EQ(failures, 0) << loop.name << ": " << failures << " of " << runs << " runs failed";
  }
}

TEST(Process, AForkFromASignalHandlerDuringTheShortestCallsNeverWaitsForItself) {
  // Thousands of signals into one loop, each handler forks: the fork's preparation must never wait
  // for the lock its own thread holds, and the child must be able to call.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  constexpr int signals = VELMORA_SANITIZED ? 300 : 3000;
  for (const ShortLoop& loop : shortLoops) {
    const ShortCall call = loop.call;
    const int status = InChild(
        [call] {
          if (KVX_SetUserInfo("signalled host") != Ok) return 3;
          call();
          signal(SIGALRM, ForkFromTheHandler);
          ArmTimer(50);
          while (forks < signals) call();
          ArmTimer(0);
          return forkFailures == 0 ? 0 : 1;
        },
        VELMORA_SANITIZED ? 120 : 30);
    EXPECT_EQ(status, 0) << loop.name << (status == -1 ? ": it hung" : "");
  }
}

#if !VELMORA_SANITIZED
TEST(Process, TheLongestCallsRunOnASixteenKibibyteStack) {
  ASSERT_EQ(KVX_SetUserInfo("small stack"), Ok);
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 16 * 1024), 0);
  static bool ok = false;
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void*) -> void* {
                  static char cipher[VELMORA_MAX_DECODE_INPUT + 1], plain[VELMORA_MAX_DECODE_INPUT + 1];
                  static char text[VELMORA_MAX_ENCODE_INPUT + 1];
                  std::memset(text, 's', VELMORA_MAX_ENCODE_INPUT);
                  int length = 0;
                  ok = KVX_SetUserInfo("small stack, new key") == Ok && KVX_EncodeAESCBC(&length, text) == Ok &&
                       KVX_GetEncodedData(cipher) == Ok && KVX_DecodeAESCBC(&length, cipher) == Ok &&
                       KVX_GetDecodedData(plain) == Ok && std::strcmp(plain, text) == 0;
                  return nullptr;
                },
                nullptr),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(ok);
}
#endif

#endif  // !_WIN32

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
  int firstOrder = 0, secondOrder = 0, first = -1, second = -1;
  {
    velmora::testing::JoinedThread firstCall([&] {
      first = KVX_SetUserInfo("first call");
      firstOrder = ++finished;
    });
    // The call back is over at once; the device library then waits for 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(MarethStub_PauseMilliseconds / 3));
    velmora::testing::JoinedThread secondCall([&] {
      second = KVX_SetUserInfo("second call");
      secondOrder = ++finished;
    });
  }
  EXPECT_EQ(first, Ok);
  EXPECT_EQ(second, Ok);
  EXPECT_EQ(MarethStub_CallBackResult(0), NotReady);
  EXPECT_EQ(firstOrder, 1) << "the second thread's call got in while the first was inside the device library";
  EXPECT_EQ(MarethStub_LengthCalls(), 1);
}

#if defined(_WIN32)
DWORD WINAPI FirstCallOnAWindowsThread(void*) { return static_cast<DWORD>(KVX_SetUserInfo("ending thread")); }

std::atomic<int> nextCallsResult{-1};
DWORD WINAPI NextCalls(void*) {
  std::string cipher, text;
  nextCallsResult = KVX_SetUserInfo("after the thread") == Ok && Encode("still usable", cipher) == Ok &&
                            Decode(cipher, text) == Ok && text == "still usable"
                        ? 0
                        : 1;
  return 0;
}

TEST(Process, AnExitThreadInsideTheFirstCallLeavesTheLibraryUsable) {
  // ExitThread in the device library: nothing unwinds, and the lock that the thread holds is
  // released when the system tells the library that the thread ends (DLL_THREAD_DETACH).
  MarethStub_WhenAsked(MarethStub_ExitThread);
  HANDLE thread = CreateThread(nullptr, 0, FirstCallOnAWindowsThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  MarethStub_WhenAsked(MarethStub_Answer);
  // The next calls on a thread of their own, so that a hang fails the test in time.
  HANDLE next = CreateThread(nullptr, 0, NextCalls, nullptr, 0, nullptr);
  ASSERT_NE(next, nullptr);
  if (WaitForSingleObject(next, 10000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the next call hung\n");
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(next);
  EXPECT_EQ(nextCallsResult.load(), 0);
  EXPECT_EQ(MarethStub_LengthCalls(), 1);  // the ended thread's ask ended before it was counted
}
#endif

TEST(Process, RacingFirstCallsBuildOneContextAndConcurrentCallsStaySound) {
  constexpr int Threads = 8;
  std::atomic<int> waiting{Threads};
  std::atomic<int> failures{0};
  std::vector<std::unique_ptr<velmora::testing::JoinedThread>> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.push_back(std::make_unique<velmora::testing::JoinedThread>([&, t] {
      --waiting;
      while (waiting.load() > 0) {
      }
      if (KVX_SetUserInfo("shared user") != Ok) ++failures;
      const std::string text = "thread " + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        int length = 0;
        if (KVX_EncodeAESCBC(&length, text.c_str()) != Ok || length != 33) ++failures;
        char cipher[33];
        if (KVX_GetEncodedData(cipher) != Ok || std::strlen(cipher) != 32) ++failures;
        if (KVX_DecodeAESCBC(&length, cipher) != Ok || length > 10) ++failures;
      }
    }));
  }
  threads.clear();  // waits for every one
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(MarethStub_LengthCalls(), 1);
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
  std::string cipher, text;
  ASSERT_EQ(Encode("after the race", cipher), Ok);
  ASSERT_EQ(Decode(cipher, text), Ok);
  EXPECT_EQ(text, "after the race");
}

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

// The library in a host's process: exits, forks and signals while calls are under way, threads
// that end inside a call, small stacks, and first calls that race.
// Every test runs in a process of its own (see CMakeLists.txt), because the library's context
// lives for the whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "Velmora.h"
#include "api/host_calls.h"
#include "support/mareth_stub.h"
#include "support/sanitized.h"
#include "support/threads.h"

namespace {

using velmora::testing::Decode;
using velmora::testing::Encode;
using velmora::testing::NotReady;
using velmora::testing::Ok;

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
        while (MarethStub_Pausing() == 0) usleep(1000);  // until the thread is inside the device library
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

TEST(Process, AForkFromInsideACallLeavesNothingForTheNextOrdinaryFork) {
  // The fork from inside the first call counts itself and must take the count away again, or the
  // next fork's handlers, seeing it, would leave the lock taken: its child and the host hang.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  const int status = InChild(
      [] {
        MarethStub_ForkWhenAsked(1);
        if (KVX_SetUserInfo("forking device") != Ok) return 3;
        MarethStub_ForkWhenAsked(0);
        if (InChild([] { return KVX_SetUserInfo("ordinary child") == Ok ? 0 : 1; }, 5) != 0) return 4;
        std::string cipher, text;
        return KVX_SetUserInfo("after both forks") == Ok && Encode("still usable", cipher) == Ok &&
                       Decode(cipher, text) == Ok && text == "still usable"
                   ? 0
                   : 1;
      },
      10);
  EXPECT_EQ(status, 0) << (status == -1 ? "it hung" : status == 4 ? "the ordinary fork's child could not call" : "");
}

// A second thread that calls, and is asleep on the lock (so the lock word carries its waiting
// bit) before the device library goes on: the thread's state in /proc says when.
std::atomic<long> waiterThread{0};
void* CallThatWaits(void*) {
  waiterThread = syscall(SYS_gettid);
  KVX_SetUserInfo("waiting thread");
  return nullptr;
}
bool StartAThreadThatWaitsOnTheLock(pthread_t& thread) {
  if (pthread_create(&thread, nullptr, CallThatWaits, nullptr) != 0) return false;
  while (waiterThread.load() == 0) usleep(1000);
  const std::string stat = "/proc/self/task/" + std::to_string(waiterThread.load()) + "/stat";
  for (int tries = 0; tries < 5000; ++tries) {
    char line[512] = {};
    if (FILE* file = std::fopen(stat.c_str(), "r")) {
      const bool read = std::fgets(line, sizeof line, file) != nullptr;
      std::fclose(file);
      const char* state = read ? std::strrchr(line, ')') : nullptr;  // "pid (name) S ..."
      if (state != nullptr && state[1] == ' ' && state[2] == 'S') return true;
    }
    usleep(1000);
  }
  return false;
}

TEST(Process, AnExitOrAForkFromInsideACallWithAnotherThreadWaitingNeverWaitsForItself) {
  // The holder must know the lock as its own with the waiting bit set: else the tear-down at exit,
  // or the fork's preparation, waits for the lock its own thread holds.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  static pthread_t waiter;
  MarethStub_RunWhenAsked([] {
    if (!StartAThreadThatWaitsOnTheLock(waiter)) _exit(3);
    std::exit(MarethStub_ExitStatus);
  });
  const int exitStatus = InChild(
      [] {
        KVX_SetUserInfo("exiting device library");
        return 1;
      },
      10);
  EXPECT_EQ(exitStatus, MarethStub_ExitStatus) << "exit" << (exitStatus == -1 ? ": it hung" : "");
  MarethStub_RunWhenAsked([] {
    if (!StartAThreadThatWaitsOnTheLock(waiter)) _exit(3);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child < 0 || waitpid(child, nullptr, 0) != child) _exit(4);
  });
  const int forkStatus = InChild(
      [] {
        if (KVX_SetUserInfo("forking device library") != Ok) return 1;
        return pthread_join(waiter, nullptr) == 0 ? 0 : 2;
      },
      10);
  MarethStub_RunWhenAsked(nullptr);
  EXPECT_EQ(forkStatus, 0) << "fork" << (forkStatus == -1 ? ": it hung" : "");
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

// A waiter that a signal handler takes out of its wait for good (siglongjmp), after it has
// asked the holder for the lock; the holder is inside the device library meanwhile.
sigjmp_buf leftTheWait;
extern "C" void LeaveTheWait(int) { siglongjmp(leftTheWait, 1); }
// It stays alive elsewhere (an ended thread's descriptor would be the next thread's).
std::atomic<bool> leaverMayEnd{false};
void* WaitAndLeave(void*) {
  if (sigsetjmp(leftTheWait, 1) == 0) KVX_SetUserInfo("leaving waiter");
  while (!leaverMayEnd) usleep(1000);
  return nullptr;
}
std::atomic<bool> lateCallDone{false};
void* LateCall(void*) {
  KVX_SetUserInfo("late caller");
  lateCallDone = true;
  return nullptr;
}

TEST(Process, AWaiterThatLeavesItsWaitForGoodHoldsUpTheOthersOnlyBriefly) {
  // What a waiter held while it waited (its turn to spin, the lock left to it by the holder) must
  // pass to the others once it is plainly gone: else every later call waits for good.
  if (UnderValgrind()) GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer holds a signal back to its own safe points";
#endif
#endif
  const int status = InChild(
      [] {
        MarethStub_WhenAsked(MarethStub_Pause);
        pthread_t holder, leaver, late;
        if (pthread_create(&holder, nullptr, FirstCallOnAThread, nullptr) != 0) return 3;
        while (MarethStub_Pausing() == 0) usleep(1000);
        signal(SIGUSR1, LeaveTheWait);
        if (pthread_create(&leaver, nullptr, WaitAndLeave, nullptr) != 0) return 3;
        usleep(100 * 1000);  // long enough to ask for the lock, well inside the device library's pause
        if (MarethStub_Pausing() == 0) return 4;
        pthread_kill(leaver, SIGUSR1);
        pthread_join(holder, nullptr);
        if (pthread_create(&late, nullptr, LateCall, nullptr) != 0) return 3;
        for (int waited = 0; waited < 3000 && !lateCallDone; ++waited) usleep(1000);
        if (!lateCallDone) return 1;
        pthread_join(late, nullptr);
        leaverMayEnd = true;
        pthread_join(leaver, nullptr);
        return KVX_SetUserInfo("after") == Ok ? 0 : 2;
      },
      10);
  EXPECT_EQ(status, 0) << (status == 1   ? "a later call waited over 3 s"
                           : status == 4 ? "the device library's pause ended too soon"
                                         : "");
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

std::atomic<int> thirdCallResult{-1};
DWORD WINAPI EndsOutsideAnyCall(void*) { return 0; }
DWORD WINAPI ThirdCall(void*) {
  thirdCallResult = KVX_SetUserInfo("third thread");
  return 0;
}

TEST(Process, AThreadThatEndsOutsideAnyCallLeavesTheLockWithItsHolder) {
  // DLL_THREAD_DETACH comes for every thread that ends; one that holds nothing must release
  // nothing, or a third thread gets into the first call's lock while it asks the device library.
  MarethStub_WhenAsked(MarethStub_Pause);
  HANDLE first = CreateThread(nullptr, 0, FirstCallOnAWindowsThread, nullptr, 0, nullptr);
  ASSERT_NE(first, nullptr);
  while (MarethStub_Pausing() == 0) Sleep(1);
  HANDLE ending = CreateThread(nullptr, 0, EndsOutsideAnyCall, nullptr, 0, nullptr);
  ASSERT_NE(ending, nullptr);
  ASSERT_EQ(WaitForSingleObject(ending, 10000), WAIT_OBJECT_0);
  CloseHandle(ending);
  ASSERT_NE(MarethStub_Pausing(), 0) << "the first call left the device library before the thread ended";
  HANDLE third = CreateThread(nullptr, 0, ThirdCall, nullptr, 0, nullptr);
  ASSERT_NE(third, nullptr);
  HANDLE both[2] = {first, third};
  if (WaitForMultipleObjects(2, both, TRUE, 10000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the calls hung\n");
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(first);
  CloseHandle(third);
  EXPECT_EQ(thirdCallResult.load(), Ok);
  EXPECT_EQ(MarethStub_LengthCalls(), 1) << "the third call asked the device library inside the first call";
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

}  // namespace

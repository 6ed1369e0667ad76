// See mareth_stub.h. The two exports answer from the tests' one stand-in device identity.
#include "support/mareth_stub.h"

#include "support/fake_identity.h"

#include <atomic>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

velmora::testing::FakeIdentity device;
bool forkWhenAsked = false;
int whenAsked = MarethStub_Answer;
// Index 0 is KVX_SetUserInfo, 1 is KVX_EncodeAESCBC; -2 means the export was not found.
int callBackResults[2] = {-1, -1};
// Atomic because a test polls it from another thread while the asking one sleeps.
std::atomic<int> pausing{0};
void (*runWhenAsked)(void) = nullptr;

// The library's own functions, found at run time: this library is what it imports.
template <typename Function>
Function Export(const char* name) {
#if defined(_WIN32)
  HMODULE library = GetModuleHandleA("Velmora.dll");
  return library != nullptr
             ? reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)))
             : nullptr;
#else
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
#endif
}

void CallBack() {
  const auto setUserInfo = Export<int (*)(const char*)>("KVX_SetUserInfo");
  const auto encode = Export<int (*)(int*, const char*)>("KVX_EncodeAESCBC");
  int length = 0;
  callBackResults[0] = setUserInfo != nullptr ? setUserInfo("from the device library") : -2;
  callBackResults[1] = encode != nullptr ? encode(&length, "from the device library") : -2;
}

}  // namespace

extern "C" int KVX_GetIDLength(void) {
  // Cleared before it runs, so an action that leads back into this function does not start itself
  // again, and one it sets for the next call survives.
  if (void (*const action)(void) = runWhenAsked) {
    runWhenAsked = nullptr;
    action();
  }
#if !defined(_WIN32)
  if (forkWhenAsked) {
    const pid_t child = fork();
    // _exit skips the exit handlers and stdio buffers the child copied from the test process.
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
  }
#endif
  switch (whenAsked) {
    case MarethStub_Exit: std::exit(MarethStub_ExitStatus);
#if defined(_WIN32)
    case MarethStub_ExitThread: ExitThread(0);
#else
    case MarethStub_ExitThread: pthread_exit(nullptr);
    case MarethStub_CancelThread:
      // Under the default deferred cancellation this only leaves a request; pthread_testcancel
      // acts on it, and the break is reached only where cancellation is disabled.
      pthread_cancel(pthread_self());
      pthread_testcancel();
      break;
#endif
    case MarethStub_CallBack:
    case MarethStub_CallBackAndPause: {
      // Read before whenAsked is overwritten on the next line.
      const bool pause = whenAsked == MarethStub_CallBackAndPause;
      whenAsked = MarethStub_Answer;  // once: the calls back may ask again
      CallBack();
      if (!pause) break;
    }
      // Only MarethStub_CallBackAndPause gets here, so pausing turns 1 after its calls back have
      // returned.
      [[fallthrough]];
    case MarethStub_Pause: pausing.store(1);
#if defined(_WIN32)
      Sleep(MarethStub_PauseMilliseconds);
#else
      // usleep counts microseconds: 300 * 1000 is 300 milliseconds.
      usleep(MarethStub_PauseMilliseconds * 1000);
#endif
      pausing.store(0);
      break;
    default: break;
  }
  return device.IdLength();
}

extern "C" int KVX_GetMareth(unsigned short* buffer) {
  // The two are distinct types even at equal size, hence the cast; a differing size would misplace
  // every unit written.
  static_assert(sizeof(char16_t) == sizeof(unsigned short));
  return device.Read(reinterpret_cast<char16_t*>(buffer));
}

// Drops a length set earlier, so a test that wants both calls MarethStub_SetReportedLength after
// this.
extern "C" void MarethStub_SetIdentifier(const char16_t* units) {
  device.id = units;
  device.reportedLength.reset();
}
extern "C" void MarethStub_SetReportedLength(int length) { device.reportedLength = length; }
extern "C" void MarethStub_SetResult(int value) { device.result = value; }
extern "C" int MarethStub_LengthCalls(void) { return device.lengthCalls; }
extern "C" int MarethStub_ReadCalls(void) { return device.readCalls; }
extern "C" void MarethStub_ForkWhenAsked(int on) { forkWhenAsked = on != 0; }
extern "C" void MarethStub_WhenAsked(int action) { whenAsked = action; }
extern "C" int MarethStub_Pausing(void) { return pausing.load(); }
extern "C" void MarethStub_RunWhenAsked(void (*action)(void)) { runWhenAsked = action; }
// Any other index gives -1, the same as a call not yet made.
extern "C" int MarethStub_CallBackResult(int which) { return which == 0 || which == 1 ? callBackResults[which] : -1; }

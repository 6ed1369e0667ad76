// See mareth_stub.h. The two exports answer from the tests' one stand-in device identity.
#include "support/mareth_stub.h"

#include "support/fake_identity.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

velmora::testing::FakeIdentity device;
bool forkWhenAsked = false;

}  // namespace

extern "C" int KVX_GetIDLength(void) {
#if !defined(_WIN32)
  if (forkWhenAsked) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
  }
#endif
  return device.IdLength();
}

extern "C" int KVX_GetMareth(unsigned short* buffer) {
  static_assert(sizeof(char16_t) == sizeof(unsigned short));
  return device.Read(reinterpret_cast<char16_t*>(buffer));
}

extern "C" void MarethStub_SetIdentifier(const char16_t* units) {
  device.id = units;
  device.reportedLength.reset();
}
extern "C" void MarethStub_SetReportedLength(int length) { device.reportedLength = length; }
extern "C" void MarethStub_SetResult(int value) { device.result = value; }
extern "C" int MarethStub_LengthCalls(void) { return device.lengthCalls; }
extern "C" int MarethStub_ReadCalls(void) { return device.readCalls; }
extern "C" void MarethStub_ForkWhenAsked(int on) { forkWhenAsked = on != 0; }

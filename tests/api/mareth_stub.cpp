// See mareth_stub.h. It never writes more units than it reported.
#include "mareth_stub.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::u16string identifier = u"stub-device-0001";
// Counts the terminating zero, so the 16-character default reports 17; it must stay declared after
// identifier, whose size it reads.
int reportedLength = static_cast<int>(identifier.size() + 1);
int result = 0;
std::atomic<int> lengthCalls{0};
std::atomic<int> readCalls{0};

}  // namespace

extern "C" int KVX_GetIDLength(void) {
  ++lengthCalls;
  return reportedLength;
}

extern "C" int KVX_GetMareth(unsigned short* buffer) {
  ++readCalls;
  // A failing read is still counted but leaves the buffer untouched.
  if (result != 0) return result;
  const std::size_t room = reportedLength > 0 ? static_cast<std::size_t>(reportedLength) : 0;
  const std::size_t units = std::min(room, identifier.size());
  std::memcpy(buffer, identifier.data(), units * sizeof(char16_t));
  // At 17 reported units, buffer[16] gets the zero; at 10, ten units are copied with no
  // terminator.
  if (units < room) buffer[units] = 0;
  return 0;
}

extern "C" void MarethStub_SetIdentifier(const char16_t* units) {
  // Also resets the reported length, so a deliberate mismatch must be set afterwards.
  identifier = units;
  reportedLength = static_cast<int>(identifier.size() + 1);
}
extern "C" void MarethStub_SetReportedLength(int length) { reportedLength = length; }
extern "C" void MarethStub_SetResult(int value) { result = value; }
extern "C" int MarethStub_LengthCalls(void) { return lengthCalls; }
extern "C" int MarethStub_ReadCalls(void) { return readCalls; }

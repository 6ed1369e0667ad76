// Whatever the device identity library does: any reported length (zero, negative, huge), any
// result, any units, with or without a zero unit. Building the context never crashes, asks for
// the identifier at most once and never beyond a usable length, and the context is then either
// ready and working or answers "not ready".
//
// Input: 4 bytes of reported length, 4 bytes of result, then the identifier's UTF-16 units.
// While a context is built, allocations of more than a megabyte fail as they would on a machine
// short of memory.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "context/cipher_context.h"
#include "fuzz_input.h"
#include "support/fake_identity.h"
#include "support/heap_watch.h"

using velmora::fuzzing::Require;

namespace {

std::int32_t Int32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  velmora::testing::FakeIdentity identity;
  const std::int32_t reportedLength = Int32(data);
  identity.reportedLength = reportedLength;
  identity.result = Int32(data + 4);
  identity.zeroUnit = false;  // the units are all there is
  identity.id.resize((size - 8) / 2);
  if (!identity.id.empty()) std::memcpy(identity.id.data(), data + 8, identity.id.size() * 2);

  using velmora::testing::HeapWatch;
  {
    HeapWatch::FailAbove(std::size_t{1} << 20);
    std::optional<velmora::Text> id = velmora::LoadDeviceId(identity);
    HeapWatch::FailAbove(0);
    // Memory ran out (the identifier's buffer included); the next call would fetch it again.
    if (!id) return 0;
    velmora::CipherContext context(static_cast<velmora::Text&&>(*id));
    Require(identity.lengthCalls == 1 && identity.readCalls <= 1, "the device library was asked more than once");
    if (reportedLength <= 0 || reportedLength > velmora::MaxDeviceIdUnits) {
      Require(identity.readCalls == 0, "the identifier was asked for with an unusable length");
    }
    if (identity.result != 0) Require(context.DeviceId().empty(), "a failed read gave an identifier");
    for (const char byte : context.DeviceId()) Require(byte != 0, "the identifier holds a zero byte");

    Require(context.SetUserInfo("fuzz"), "setting a short user text ran out of memory");
    if (!context.IsReady()) {
      Require(context.DeviceId().empty(), "a context with an identifier and a user text is not ready");
      return 0;
    }
    const velmora::Text* encoded = context.EncodeText("probe");
    Require(encoded != nullptr, "encoding ran out of memory");
    const std::string cipher(velmora::View(*encoded));
    const velmora::Text* decoded = context.DecodeText(cipher);
    Require(decoded != nullptr && velmora::View(*decoded) == "probe",
            "a context built from this identifier does not work");
  }
  return 0;
}

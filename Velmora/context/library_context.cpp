// The process-wide context. A function-local static gives once-only construction that is safe
// when first calls race, a fresh attempt after a construction that threw, and tear-down
// through the module's exit list when the library is unloaded.
#include "context/library_context.h"

#include "LibMareth.h"

namespace velmora {
namespace {

class ImportedDeviceIdentity final : public DeviceIdentity {
 public:
  std::int32_t IdLength() override { return KVX_GetIDLength(); }
  std::int32_t Read(char16_t* buffer) override {
    static_assert(sizeof(char16_t) == sizeof(unsigned short));
    return KVX_GetMareth(reinterpret_cast<unsigned short*>(buffer));
  }
};

}  // namespace

CipherContext& GetContext() {
  static ImportedDeviceIdentity identity;
  static CipherContext context(identity);
  return context;
}

}  // namespace velmora

// The device identity library that is imported at load time, bound to the core's seam. Only
// what links LibMareth includes this: the shared library, the command-line host, the benchmark.
#pragma once

#include "LibMareth.h"
#include "context/device_identity.h"

namespace velmora {

class ImportedDeviceIdentity final : public DeviceIdentity {
 public:
  std::int32_t IdLength() override { return KVX_GetIDLength(); }
  std::int32_t Read(char16_t* buffer) override {
    static_assert(sizeof(char16_t) == sizeof(unsigned short));
    return KVX_GetMareth(reinterpret_cast<unsigned short*>(buffer));
  }
};

}  // namespace velmora

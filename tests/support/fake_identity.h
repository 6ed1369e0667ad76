// A device identity the test controls: identifier, reported length and result.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "context/device_identity.h"

namespace velmora::testing {

struct FakeIdentity : DeviceIdentity {
  std::u16string id = u"device-0001";
  std::optional<std::int32_t> reportedLength;  // default: the identifier and its zero unit
  std::int32_t result = 0;
  int lengthCalls = 0;
  int readCalls = 0;

  std::int32_t IdLength() override {
    ++lengthCalls;
    return reportedLength ? *reportedLength : static_cast<std::int32_t>(id.size() + 1);
  }
  // Writes no more than the length it reported, as the real library's buffer contract says.
  std::int32_t Read(char16_t* buffer) override {
    ++readCalls;
    if (result != 0) return result;
    const std::size_t room = reportedLength ? static_cast<std::size_t>(*reportedLength) : id.size() + 1;
    const std::size_t units = std::min(room, id.size());
    std::memcpy(buffer, id.data(), units * sizeof(char16_t));
    if (units < room) buffer[units] = u'\0';
    return 0;
  }
};

}  // namespace velmora::testing

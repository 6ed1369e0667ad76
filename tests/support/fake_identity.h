// The one stand-in device identity of the tests and the fuzzers: the identifier, the length it
// reports and its result are the test's to set, and it counts the calls. The core's tests and
// the device identity fuzzer hand it to the core directly; the test-only device identity
// library (support/mareth_stub.cpp) answers its two exports from one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "context/device_identity.h"

namespace velmora::testing {

struct FakeIdentity final : DeviceIdentity {
  std::u16string id = u"device-0001";
  std::optional<std::int32_t> reportedLength;  // default: the identifier and its zero unit
  std::int32_t result = 0;
  bool zeroUnit = true;  // false: no zero unit after the identifier, even where there is room
  // true: before it answers the length, a block one unit longer than the buffer it reports, all
  // units non-zero, is allocated and freed, so that an allocator that hands the last freed block
  // of a size class out again (glibc's does) gives the core a buffer with a non-zero unit just
  // past its end. A length whose buffer and that block fall in one size class (10 units) shows
  // a read one unit too far without a sanitizer.
  bool unitPastTheBuffer = false;
  int lengthCalls = 0;
  int readCalls = 0;

  std::int32_t IdLength() override {
    ++lengthCalls;
    const std::int32_t length = Length();
    if (unitPastTheBuffer && length > 0) {
      const std::size_t bytes = (static_cast<std::size_t>(length) + 1) * sizeof(char16_t);
      if (void* block = ::operator new(bytes, std::nothrow)) {
        std::memset(block, 'X', bytes);
        ::operator delete(block);
      }
    }
    return length;
  }
  // Writes what it has, never more units than it reported (the real library's buffer
  // contract), and writes it even when it then reports a failure.
  std::int32_t Read(char16_t* buffer) override {
    ++readCalls;
    const std::int32_t length = Length();
    const std::size_t room = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t units = std::min(room, id.size());
    if (units != 0) std::memcpy(buffer, id.data(), units * sizeof(char16_t));
    if (zeroUnit && units < room) buffer[units] = u'\0';
    return result;
  }

 private:
  std::int32_t Length() const noexcept {
    return reportedLength ? *reportedLength : static_cast<std::int32_t>(id.size() + 1);
  }
};

}  // namespace velmora::testing

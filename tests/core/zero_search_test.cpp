// The vector zero-byte searches against a byte loop: every alignment of the start, the zero byte
// at every position of the first blocks and runs, limits on both sides of each block end, and
// strings that end at a guard page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/codec/zero_search.h"
#include "support/guarded_region.h"
#include "support/implementations.h"

namespace velmora {
namespace {

using testing::GuardedRegion;

std::size_t LengthByLoop(const char* text, std::size_t maxLength) {
  std::size_t i = 0;
  while (i < maxLength && text[i] != '\0') ++i;
  return i;
}

using ZeroSearchPaths = testing::OnEachPath<zero_search::Path>;

// The bytes before the start are zero: they share the first aligned block, and a search that
// does not drop them finds a terminator that is not there.
TEST_P(ZeroSearchPaths, BoundedLengthAtEveryAlignmentTerminatorAndLimit) {
  alignas(128) static char buffer[768];
  for (std::size_t offset = 0; offset < 128; ++offset) {
    std::vector<std::size_t> limits = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 300};
    for (std::size_t end = 16; end <= 320; end += 16) {
      if (end > offset) limits.insert(limits.end(), {end - offset - 1, end - offset, end - offset + 1});
    }
    for (std::size_t terminator = 0; terminator <= 260; ++terminator) {
      std::memset(buffer, 0, offset);
      std::memset(buffer + offset, 'x', sizeof buffer - offset);
      if (terminator < 260) buffer[offset + terminator] = '\0';  // 260: no zero byte
      const char* text = buffer + offset;
      for (std::size_t limit : limits) {
        ASSERT_EQ(BoundedLength(GetParam(), text, limit), LengthByLoop(text, limit))
            << "start at " << offset << ", zero at " << terminator << ", limit " << limit;
      }
    }
  }
}

// A string whose last readable byte is its terminator, or that has none before the guard page
// and a limit that ends there: the search must stop without touching the page.
TEST_P(ZeroSearchPaths, BoundedLengthStopsAtAGuardPage) {
  GuardedRegion region;
  ASSERT_TRUE(region.Ok());
  for (std::size_t size = 1; size <= 4096; size += size < 300 ? 1 : 127) {
    const char* unterminated = region.EndingAtGuard(size, 'x');
    EXPECT_EQ(BoundedLength(GetParam(), unterminated, size), size) << size;
    char* terminated = region.EndingAtGuard(size, 'x');
    terminated[size - 1] = '\0';
    EXPECT_EQ(BoundedLength(GetParam(), terminated, size + 8224), size - 1) << size;
  }
}

// A zero byte just past the bytes catches a search that reads beyond them and believes what it
// read; bytes that end at a guard page catch one that reads beyond them at all.
TEST_P(ZeroSearchPaths, FirstZeroAndHoldsZeroAtEveryPositionAndAlignment) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 300; ++size) sizes.push_back(size);
  sizes.insert(sizes.end(), {511, 512, 513, 4095, 4096, 4112});
  std::vector<std::uint8_t> buffer(4112 + 64);
  for (std::size_t offset = 0; offset < 32; ++offset) {
    for (std::size_t size : sizes) {
      std::uint8_t* bytes = buffer.data() + offset;
      // 0x80 and 0x01 are the bytes a word-at-a-time test gets wrong most easily.
      const std::uint8_t fill = offset % 2 == 0 ? 0x80 : 0x01;
      std::fill(buffer.begin(), buffer.end(), fill);
      bytes[size] = 0;
      ASSERT_EQ(FirstZero(GetParam(), bytes, size), size) << "no zero, start at " << offset << ", size " << size;
      ASSERT_FALSE(HoldsZero(GetParam(), bytes, size)) << "no zero, start at " << offset << ", size " << size;
      const std::size_t step = size <= 300 ? 1 : 61;
      for (std::size_t at = 0; at < size; at += step) {
        bytes[at] = 0;
        ASSERT_EQ(FirstZero(GetParam(), bytes, size), at) << "start at " << offset << ", size " << size;
        ASSERT_TRUE(HoldsZero(GetParam(), bytes, size))
            << "zero at " << at << ", start " << offset << ", size " << size;
        // A second zero after the first must not change the answer.
        if (at + 1 < size) bytes[size - 1] = 0;
        ASSERT_EQ(FirstZero(GetParam(), bytes, size), at) << "two zeros, start at " << offset << ", size " << size;
        if (at + 1 < size) bytes[size - 1] = fill;
        bytes[at] = fill;
      }
    }
  }
  GuardedRegion region;
  ASSERT_TRUE(region.Ok());
  for (std::size_t size : sizes) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(region.EndingAtGuard(size, 'x'));
    EXPECT_EQ(FirstZero(GetParam(), bytes, size), size) << size;
    EXPECT_FALSE(HoldsZero(GetParam(), bytes, size)) << size;
    if (size > 0) bytes[size - 1] = 0;
    EXPECT_EQ(HoldsZero(GetParam(), bytes, size), size > 0) << size;
    EXPECT_EQ(FirstZero(GetParam(), bytes, size), size > 0 ? size - 1 : 0) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(All, ZeroSearchPaths,
                         ::testing::ValuesIn(testing::PathsOf<zero_search::Path>(testing::Fallback::Left)),
                         testing::PathName<zero_search::Path>);

}  // namespace
}  // namespace velmora

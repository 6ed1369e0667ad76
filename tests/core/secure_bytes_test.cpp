// The wiped byte strings every text of the library lives in: what a text keeps when memory runs
// out or a size would overflow, and that nothing goes back to the heap unwiped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/runtime/secure_bytes.h"
#include "support/core_results.h"
#include "support/heap_watch.h"

namespace velmora {
namespace {

using testing::HeapWatch;
using testing::Known;
using testing::Str;

constexpr std::size_t SizeMax = static_cast<std::size_t>(-1);

// What a text holds, down to its block, to compare before and after a call.
struct State {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t capacity;
  std::string bytes;
  bool operator==(const State&) const = default;
};
State Of(const Text& text) { return {text.data(), text.size(), text.capacity(), Str(text)}; }

// Each call needs one new block; when it cannot have it, the text must be exactly as it was
// and nothing may be left allocated. With memory back, the same call keeps the old bytes.
TEST(SecureBytes, ACallThatRunsOutOfMemoryChangesNothing) {
  if (!HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  struct Case {
    const char* what;
    std::string_view start;
    bool (*call)(Text&);
  };
  const Case cases[] = {
      {"Reserve past the capacity", "keep this", [](Text& t) { return t.Reserve(t.capacity() + 1); }},
      {"Resize past the capacity", "keep this", [](Text& t) { return t.Resize(t.capacity() + 1); }},
      {"Append past the capacity", "keep this", [](Text& t) { return t.Append("more"); }},
      {"Reserve of an empty text", "", [](Text& t) { return t.Reserve(16); }},
      {"Resize of an empty text", "", [](Text& t) { return t.Resize(16); }},
      {"Append to an empty text", "", [](Text& t) { return t.Append("first"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Text text = Known(c.start);
    const State before = Of(text);
    bool failed = false;
    long allocations = 0;
    long live = 0;
    {
      const testing::FailingAllocation failing(1);
      failed = !c.call(text);
      allocations = HeapWatch::Allocations();
      live = HeapWatch::Live();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(Of(text), before);
    ASSERT_TRUE(c.call(text));
    EXPECT_EQ(Str(text).substr(0, before.size), before.bytes);
  }
  const testing::FailingAllocation failing(1);
  EXPECT_FALSE(MakeText("copy").has_value());
  EXPECT_EQ(HeapWatch::Live(), 0);
}

// A size past the largest size_t is refused before anything is allocated or copied; the
// largest that fits is tried, and refused only because no heap has it.
TEST(SecureBytes, AppendRefusesASizeThatWouldOverflow) {
  if (!HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  struct Case {
    const char* what;
    std::size_t added;
    long allocations;
  };
  const std::string_view start = "abc";
  const Case cases[] = {
      {"the largest size that fits", SizeMax - start.size(), 1},
      {"one byte too many", SizeMax - start.size() + 1, 0},
      {"the largest view", SizeMax, 0},
  };
  const char source[1] = {'x'};  // never read: the size is refused first
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Text text = Known(start);
    const State before = Of(text);
    HeapWatch::Reset();
    const bool appended = text.Append(std::string_view(source, c.added));
    const long allocations = HeapWatch::Allocations();
    EXPECT_FALSE(appended);
    EXPECT_EQ(allocations, c.allocations);
    EXPECT_EQ(Of(text), before);
  }
}

// A count whose bytes do not fit in a size_t gives no buffer and asks the heap for nothing
// (the bytes would otherwise wrap to a small block that the zero-fill overruns).
template <typename T>
void ExpectRefused(std::size_t count, long allocations) {
  // Read back as the compiler cannot foresee, or it warns of the zero-fill of so large a count.
  const volatile std::size_t opaque = count;
  HeapWatch::Reset();
  const WipedBuffer<T> buffer(opaque);
  EXPECT_EQ(HeapWatch::Allocations(), allocations);
  EXPECT_FALSE(buffer.ok());
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(SecureBytes, WipedBufferRefusesACountWhoseBytesOverflow) {
  if (!HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  {
    SCOPED_TRACE("the largest count that fits: tried, no heap has it");
    ExpectRefused<std::uint32_t>(SizeMax / sizeof(std::uint32_t), 1);
  }
  {
    SCOPED_TRACE("the largest count");
    ExpectRefused<std::uint32_t>(SizeMax, 0);
  }
  {
    SCOPED_TRACE("one element too many, 4-byte elements");
    ExpectRefused<std::uint32_t>(SizeMax / sizeof(std::uint32_t) + 1, 0);
  }
  {
    SCOPED_TRACE("one element too many, 8-byte elements");
    ExpectRefused<std::uint64_t>(SizeMax / sizeof(std::uint64_t) + 1, 0);
  }
  WipedBuffer<std::uint32_t> buffer(5);
  ASSERT_TRUE(buffer.ok());
  ASSERT_EQ(buffer.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(buffer[i], 0u);
}

TEST(SecureBytes, ResizeWipesTheBytesItCutsOff) {
  Text text = Known("secret bytes");
  const std::uint8_t* block = text.data();
  ASSERT_TRUE(text.Resize(6));
  ASSERT_EQ(text.data(), block) << "a shrink keeps the block";
  EXPECT_EQ(Str(text), "secret");
  for (std::size_t i = 6; i < 12; ++i) EXPECT_EQ(block[i], 0) << "byte " << i;
  ASSERT_TRUE(text.Resize(0));
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(block[i], 0) << "byte " << i;
  EXPECT_EQ(text.capacity(), 12u);
}

// Every way a block is given up: growth that moves the bytes, a move over a text that holds
// some, WipeAndFree, and the end of a text's or a buffer's life.
TEST(SecureBytes, EveryBlockGivenBackIsWipedFirst) {
  if (!HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  const std::string chunk(16, 's');
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += chunk;
  std::string grownBytes;
  grownBytes.reserve(expected.size());  // so that copying into it allocates nothing below
  HeapWatch::Reset();
  HeapWatch::CheckWipes(true);
  {
    Text grown;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(grown.Append(chunk));
    ASSERT_TRUE(grown.Reserve(4 * grown.capacity()));
    grownBytes.assign(View(grown));
    Text shrunk = Known("a key of thirty-two bytes, ASCII");
    ASSERT_TRUE(shrunk.Resize(3));
    Text replaced = Known("replaced plaintext");
    replaced = std::move(shrunk);
    Text freed = Known("freed plaintext");
    freed.WipeAndFree();
    WipedBuffer<std::uint32_t> words(8);
    ASSERT_TRUE(words.ok());
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0xA5A5A5A5u;
    WipedBuffer<char16_t> units(8);
    ASSERT_TRUE(units.ok());
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = u'k';
  }
  HeapWatch::CheckWipes(false);
  EXPECT_EQ(grownBytes, expected);
  EXPECT_GE(HeapWatch::Allocations(), 8);
  EXPECT_EQ(HeapWatch::Live(), 0);
  EXPECT_EQ(HeapWatch::UnwipedFrees(), 0);
}

TEST(SecureBytes, AMovedFromTextIsEmptyAndOwnsNothing) {
  Text source = Known("moved text");
  const std::uint8_t* block = source.data();
  Text constructed(std::move(source));
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(source.size(), 0u);
  EXPECT_EQ(source.capacity(), 0u);
  EXPECT_EQ(constructed.data(), block);
  EXPECT_EQ(Str(constructed), "moved text");

  Text assigned = Known("old text");
  assigned = std::move(constructed);
  EXPECT_EQ(constructed.data(), nullptr);
  EXPECT_EQ(constructed.size(), 0u);
  EXPECT_EQ(constructed.capacity(), 0u);
  EXPECT_EQ(assigned.data(), block);
  EXPECT_EQ(Str(assigned), "moved text");

  // Both emptied texts still work as new ones.
  ASSERT_TRUE(source.Append("again"));
  EXPECT_EQ(Str(source), "again");
  constructed.WipeAndFree();
  EXPECT_EQ(constructed.data(), nullptr);
}

}  // namespace
}  // namespace velmora

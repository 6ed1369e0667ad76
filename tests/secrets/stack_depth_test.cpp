// The dead-stack wipe's figures against this build: on a painted stack, each key call's work
// (its creation on every SHA-256 engine; its encode and decode on every AES engine, short texts
// and the longest) and the wipe after it are measured apart from the same frame. The wipe must
// reach no further down than the work did, or a call would write below a stack that fits the
// work alone; and it must reach (nearly) that far, or what the deepest frames held would stay. The heap
// blocks a measured call takes come from an allocator that uses no stack of its own, so that
// the figures hold whatever allocator a host brings (every real one goes deeper).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "context/cipher_context.h"
#include "context/cipher_key.h"
#include "context/stack_depths.h"
#include "crypto/codec/text_codec.h"
#include "crypto/runtime/dead_stack_wipe.h"
#include "crypto/sha256/sha256.h"
#include "support/core_results.h"
#include "support/implementations.h"
#include "support/sanitized.h"
#include "support/threads.h"

namespace {

// Blocks for the measured calls: bumped out of one arena, never given back. Everything else
// goes to malloc.
constexpr std::size_t ArenaBytes = 64 * 1024 * 1024;
char* arena = nullptr;
std::size_t arenaUsed = 0;
bool measuring = false;

// Blocks of the measured calls come from the arena, with a leaf that uses no stack; every form
// is replaced, so that no sanitizer runtime's own operator new is linked beside these.
void* FromArena(std::size_t size, std::size_t alignment) noexcept {
  if (arena == nullptr) return nullptr;
  const std::size_t start = (arenaUsed + alignment - 1) & ~(alignment - 1);
  if (start > ArenaBytes || size > ArenaBytes - start) return nullptr;
  arenaUsed = start + size;
  return arena + start;
}

[[maybe_unused]] void* Allocate(std::size_t size) noexcept {
  return measuring ? FromArena(size, 16) : std::malloc(size != 0 ? size : 1);
}

// Aligned blocks (which nothing of the core asks for) always come from the arena.
[[maybe_unused]] void* Allocate(std::size_t size, std::size_t alignment) noexcept {
  if (arena == nullptr) arena = static_cast<char*>(std::malloc(ArenaBytes));
  return FromArena(size, alignment);
}

// GCC sees the replaced operator delete below hand malloc's blocks to free and takes them for
// blocks of operator new: they are, and it is this file's own operator new that made them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
[[maybe_unused]] void Release(void* block) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto base = reinterpret_cast<std::uintptr_t>(arena);
  if (arena == nullptr || at - base >= ArenaBytes) std::free(block);
}

}  // namespace

// (Not under ThreadSanitizer, whose runtime brings its own: there the figures include it.)
#if !defined(VELMORA_HEAP_WATCH_OFF)
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = Allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = Allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
#endif

namespace velmora {

// Runs the work of a key's call (a derivation into a key made empty, an encode, a decode), or
// the wipe after it, from one frame, so that both are measured from the same stack pointer. (The
// five functions' calls run on a key too: these are theirs.)
struct KeyStackDepthProbe {
  static constexpr const char* DeviceId = "device-0001";
  static char out[MaxDecodeInput + 1];
  static std::uint8_t stream[MaxDecodeInput];

  // A key with no material yet, in static storage: what CipherKey::Create derives into.
  static CipherKey& Empty() {
    alignas(CipherKey) static unsigned char storage[sizeof(CipherKey)];
    static CipherKey* key = nullptr;
    if (key != nullptr) key->~CipherKey();
    key = ::new (static_cast<void*>(storage)) CipherKey();
    return *key;
  }

  [[gnu::noinline]] static bool Run(CipherKey& key, KeyCall call, std::string_view input, bool work, std::size_t wipe) {
    bool ok = true;
    if (work) {
      if (call == KeyCall::Create) {
        ok = key.Derive(DeviceId, input);
      } else if (call == KeyCall::Encode) {
        key.EncodeWork(input, out);
      } else {
        ok = key.DecodeWork(input, stream, true).madeByThisKey;
      }
    }
    WipeDeadStack(wipe);
    return ok;
  }
};
char KeyStackDepthProbe::out[MaxDecodeInput + 1];
std::uint8_t KeyStackDepthProbe::stream[MaxDecodeInput];

namespace {

constexpr unsigned char Paint = 0xA5;
constexpr std::size_t PaintedBytes = 32 * 1024;
// Between the measuring frame and the paint: room for that frame and the probe's.
constexpr std::size_t FrameRoom = 256;

// How many bytes below the measuring frame body wrote: the paint is laid below the frame, body
// runs, and the lowest word that is no longer all paint marks the depth. (In words, since the
// deepest thing a call writes is a word, a return address or a saved register, and one of its
// bytes may happen to be the paint's.)
#if VELMORA_SANITIZED && defined(__clang__)
#define VELMORA_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread"), noinline))
#else
#define VELMORA_UNINSTRUMENTED __attribute__((noinline))
#endif
// An address below its caller's stack pointer: a local of a frame of its own, gone once it returns.
VELMORA_UNINSTRUMENTED std::uintptr_t BelowTheCaller() {
  volatile unsigned char here = 0;
  std::uintptr_t address = reinterpret_cast<std::uintptr_t>(&here);
  __asm__("" : "+r"(address));
  return address;
}

// The paint starts right below the measuring frame's own stack pointer, not a frame's room
// further down: the frames between it and the probe are smaller than the key calls' figures, so a
// work or a wipe that stayed above the paint's top would measure as reaching it, whatever it did.
VELMORA_UNINSTRUMENTED std::size_t DepthOf(const std::function<void()>& body) {
  constexpr std::size_t Word = sizeof(void*);
  // The frame keeps the byte that marked the paint's top once, so that the frames below it, and
  // with them the stack's alignment at the probe, stay those the figures were measured with.
  volatile unsigned char marker = 0;
  (void)marker;
  auto* const top = reinterpret_cast<volatile unsigned char*>(BelowTheCaller() & ~static_cast<std::uintptr_t>(15));
  if (arena == nullptr) arena = static_cast<char*>(std::malloc(ArenaBytes));
  for (std::size_t i = 1; i <= PaintedBytes; ++i) top[-static_cast<std::ptrdiff_t>(i)] = Paint;
  measuring = true;
  body();
  measuring = false;
  const auto painted = [top](std::size_t depth) {
    for (std::size_t i = depth - Word + 1; i <= depth; ++i) {
      if (top[-static_cast<std::ptrdiff_t>(i)] != Paint) return false;
    }
    return true;
  };
  std::size_t depth = PaintedBytes;
  while (depth > 0 && painted(depth)) depth -= Word;
  return depth;
}

// The painted stack below the measuring frame as body left it: byte i of the answer is the
// (i + 1)-th byte below the paint's top. Copied with a loop that calls nothing, before anything
// else runs below the frame.
VELMORA_UNINSTRUMENTED const unsigned char* PaintedAfter(const std::function<void()>& body) {
  static unsigned char image[PaintedBytes];
  volatile unsigned char marker = 0;
  auto* const top = reinterpret_cast<volatile unsigned char*>((reinterpret_cast<std::uintptr_t>(&marker) - FrameRoom) &
                                                              ~static_cast<std::uintptr_t>(15));
  for (std::size_t i = 1; i <= PaintedBytes; ++i) top[-static_cast<std::ptrdiff_t>(i)] = Paint;
  body();
  for (std::size_t i = 1; i <= PaintedBytes; ++i) image[i - 1] = top[-static_cast<std::ptrdiff_t>(i)];
  return image;
}

// The wipe called from a frame of its own (not a tail call: the wipe measures from its caller),
// made large enough that its stack pointer lies well inside the paint, and calling nothing else
// (no sanitizer's entry and exit calls) that would write below it.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define VELMORA_NOT_INSTRUMENTED_AT_ALL __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#if !defined(VELMORA_NOT_INSTRUMENTED_AT_ALL)
#define VELMORA_NOT_INSTRUMENTED_AT_ALL
#endif
[[gnu::noinline]] VELMORA_NOT_INSTRUMENTED_AT_ALL void WipeFromFrame(std::size_t depth) {
  unsigned char frame[2 * FrameRoom];
  __asm__ __volatile__("" : : "r"(frame) : "memory");
  WipeDeadStack(depth);
  __asm__ __volatile__("" ::: "memory");
}

// One call measured from the probe's frame, in bytes below the probe's stack pointer: how deep
// its work reached and how deep the wipe after it did.
struct Measured {
  std::size_t work = 0;
  std::size_t wipe = 0;
};

const char* const User = "a user text for the stack depth test";

// The work of one call and the wipe after it, run by probe(work, wipe) from one frame on a thread
// of its own, whose stack holds nothing of the test's.
Measured MeasureProbe(std::size_t figure, const std::function<bool(bool, std::size_t)>& probe) {
  Measured measured;
  {
    testing::JoinedThread thread([&] {
      // Where the probe's stack pointer lies: the wipe reaches exactly its depth below it.
      constexpr std::size_t Reference = 4096;
      const std::size_t at = DepthOf([&] { probe(false, Reference); }) - Reference;
      measured.wipe = DepthOf([&] { probe(false, figure); }) - at;
      bool ok = false;
      measured.work = DepthOf([&] { ok = probe(true, 0); }) - at;
      EXPECT_TRUE(ok);
    });
  }  // joined here, before measured is read
  return measured;
}

// How far short of the work a figure may fall: one set of figures serves builds that the
// compiler cannot tell apart (the project's own -O3 build and Debian's -O2 one), the shallower
// of each. The residue test checks that what stays below holds no secret. Never more than the
// figure itself, though: a figure wipes at least as much of its call's work as it leaves, so that
// a figure too small for its call (0 above all) fails however shallow the call's whole work is.
constexpr std::size_t MostLeftUnwiped = 512;
std::size_t MostLeftUnwipedBy(std::size_t figure) { return std::min(MostLeftUnwiped, figure); }

using Engines = testing::WithEachAesPath;

// Runs measure once with each SHA-256 engine this CPU has where the call derives a key (the
// engines' frames differ, and one figure serves them all), else once; the active engine is put
// back after.
template <typename Measure>
void ForEachDigestEngine(bool deriving, Measure measure) {
  if (!deriving) {
    measure();
    return;
  }
  const sha256::Path before = sha256::Active();
  for (const sha256::Path path : sha256::Paths.All()) {
    if (!sha256::Select(path)) continue;
    measure();
  }
  sha256::Select(before);
}

#if defined(__x86_64__)
// The form of stores the x86-64 wipe uses (secure_bytes.cpp): 0 asks the CPU again at the next
// call, 1 and 2 choose the 16- and the 32-byte stores.
extern "C" unsigned char velmora_wipe_form;
#endif

// The wipe itself, in each form of stores it has: every byte of its region (from depth below the
// caller's stack pointer up to its own frame, the return address and on 32-bit x86 one saved
// register) becomes zero, and not one byte below it is written. Depths of every length up to a
// few vector widths, odd ones among them, and the figures' sizes.
TEST(DeadStackWipe, ClearsEveryByteOfItsRegionAndNothingBelow) {
  constexpr std::size_t Reference = 4096;
  constexpr std::size_t OwnFrame = 8;
  std::vector<std::size_t> depths;
  for (std::size_t depth = 0; depth <= 300; ++depth) depths.push_back(depth);
  for (const std::size_t depth : {511, 512, 513, 808, 1000, 1304, 2912, 4104, 6568, 9001}) depths.push_back(depth);
  std::vector<unsigned char> forms = {0};
#if defined(__x86_64__)
  WipeFromFrame(0);  // asks the CPU
  forms = {1};
  if (velmora_wipe_form == 2) forms.push_back(2);
#endif
  for (const unsigned char form : forms) {
#if defined(__x86_64__)
    velmora_wipe_form = form;
#endif
    testing::JoinedThread thread([&] {
      // Where the wipe's caller's stack pointer lies in the image, from the deepest byte a wipe
      // of the reference depth wrote.
      // One body for every run, so that the wipe's caller sits at the same place in each.
      std::size_t depth = Reference;
      const std::function<void()> body = [&depth] { WipeFromFrame(depth); };
      const unsigned char* reference = PaintedAfter(body);
      std::size_t deepest = PaintedBytes;
      while (deepest > 0 && reference[deepest - 1] == Paint) --deepest;
      ASSERT_GE(deepest, Reference);
      const std::size_t at = deepest - Reference;
      ASSERT_LT(at + 9001 + 64, PaintedBytes);
      // What the frames around the wipe leave below it when it wipes nothing (a sanitizer's
      // runtime calls write there too): what must stay as it was below every region.
      depth = 0;
      const unsigned char* nothing = PaintedAfter(body);
      const std::vector<unsigned char> untouched(nothing, nothing + PaintedBytes);
      for (const std::size_t measured : depths) {
        depth = measured;
        const unsigned char* image = PaintedAfter(body);
        std::size_t unwiped = 0, below = 0;
        for (std::size_t i = at + OwnFrame; i < at + depth; ++i) unwiped += image[i] != 0;
        for (std::size_t i = at + std::max(depth, OwnFrame); i < at + depth + 64; ++i)
          below += image[i] != untouched[i];
        EXPECT_EQ(unwiped, 0u) << "bytes of the region left as they were, depth " << depth << ", form " << int{form};
        EXPECT_EQ(below, 0u) << "bytes written below the region, depth " << depth << ", form " << int{form};
      }
    });
  }
#if defined(__x86_64__)
  velmora_wipe_form = 0;
#endif
}

// A key's calls, measured as the five functions' are: the creation (a derivation, with user texts
// of a few lengths), and the encode and decode over the same lengths as above.
Measured MeasureKey(KeyCall call, std::size_t length) {
  const std::string plain(length, 'p');
  std::string input = plain;
  CipherKey* key = nullptr;
  if (call != KeyCall::Create) {
    key = CipherKey::Create(KeyStackDepthProbe::DeviceId, User);
    EXPECT_NE(key, nullptr);
    if (key == nullptr) return {};
    if (call == KeyCall::Decode) {
      input.assign(CiphertextLength(length), '\0');
      key->Encode(plain, input.data());
    }
  }
  const Measured measured = MeasureProbe(DeadStackDepth(aes::Active(), call), [&](bool work, std::size_t wipe) {
    CipherKey& used = call == KeyCall::Create ? KeyStackDepthProbe::Empty() : *key;
    return KeyStackDepthProbe::Run(used, call, input, work, wipe);
  });
  CipherKey::Destroy(key);
  return measured;
}

TEST_P(Engines, TheDeadStackWipeOfAKeysCallsReachesExactlyAsFarAsTheWork) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length <= 160; ++length) lengths.push_back(length);
  for (std::size_t length = 161; length < MaxEncodeInput; length += 97) lengths.push_back(length);
  lengths.push_back(MaxEncodeInput);
  const struct {
    KeyCall call;
    const char* name;
    std::vector<std::size_t> lengths;
  } rows[] = {{KeyCall::Create, "a key's creation", {1, 36, 1000, MaxEncodeInput}},
              {KeyCall::Encode, "a key's encode", lengths},
              {KeyCall::Decode, "a key's decode", lengths}};
  for (const auto& row : rows) {
    std::size_t shallowest = static_cast<std::size_t>(-1);
    std::size_t deepest = 0;
    std::size_t wipe = 0;
    ForEachDigestEngine(row.call == KeyCall::Create, [&] {
      for (const std::size_t length : row.lengths) {
        const Measured measured = MeasureKey(row.call, length);
        shallowest = std::min(shallowest, measured.work);
        deepest = std::max(deepest, measured.work);
        wipe = measured.wipe;
      }
    });
    const std::size_t figure = DeadStackDepth(GetParam(), row.call);
    const std::size_t needed = figure + shallowest - wipe;
    std::printf("%s, %s: the work reaches %zu to %zu bytes, the wipe %zu (figure %zu, this build's %zu)\n",
                aes::Name(GetParam()), row.name, shallowest, deepest, wipe, figure, needed);
    EXPECT_LE(wipe, shallowest) << row.name << ": the wipe writes below the deepest byte the work wrote; this "
                                << "build's figure is " << needed << " (stack_depths.cpp, KeyFigures)";
    EXPECT_LE(shallowest - std::min(wipe, shallowest), MostLeftUnwipedBy(figure))
        << row.name << ": the wipe leaves the deepest frames of the work as they were; this build's figure is "
        << needed << " (stack_depths.cpp, KeyFigures)";
  }
}

INSTANTIATE_TEST_SUITE_P(All, Engines, ::testing::ValuesIn(testing::AllAesPaths), testing::PathName<aes::Path>);

}  // namespace
}  // namespace velmora

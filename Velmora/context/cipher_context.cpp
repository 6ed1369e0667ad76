// The context's methods: construction and tear-down, the setting of the user text, and the two
// codec calls. A call gathers what can fail in Prepare, which changes nothing when it fails, runs
// the codec, which cannot fail, and stores its key and result only in Commit, so a call that
// runs out of memory changes nothing.
#include "context/cipher_context.h"

#include <optional>
#include <utility>

#include "context/key_derivation.h"
#include "crypto/text_codec.h"

namespace velmora {

// A call's new key, if it needs one, and the buffer its result is built in.
struct CipherContext::Pending {
  // A constructor of its own: with the implicit one, GCC clears the storage of the empty key
  // (over 600 bytes) on every call.
  Pending() noexcept {}

  std::optional<DerivedKey> key;
  Text result;

  // The key the call runs under: the new one, else the stored one.
  const Aes256CbcKey& RoundKeys(const Aes256CbcKey& stored) const noexcept { return key ? key->roundKeys : stored; }
};

namespace {

// The figures the dead-stack wipe uses, in bytes below the caller's stack pointer: the one place
// they are kept. Measured on a painted stack by stack_depth_test, which fails on a build whose
// figures reach further than the work or fall short of it by more than a little, and names
// this build's figures, with heap blocks from an allocator that uses no
// stack (a host's own allocator may use less than the C library's). Where a path's depth
// changes with the text, the figure is the shallowest. They differ with the compiler, the
// calling convention and the sanitizers' instrumentation.
struct PathDepths {
  std::size_t encode, decode, encodeDeriving, decodeDeriving;
};
// A key's calls (CipherKey), in the order of KeyCall.
struct KeyDepths {
  std::size_t create, encode, decode;
};

// Bitsliced, SSSE3, AES-NI, VAES and VAES-512, in the order of aes::Path; for each build of the
// project: the Linux library (gcc), the sanitizer builds (clang), the 32-bit and the 64-bit
// Windows DLL (mingw-w64). (The 32-bit build has no VAES-512: its row only keeps the order.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ADDRESS_SANITIZER 1
#elif __has_feature(thread_sanitizer)
#define VELMORA_THREAD_SANITIZER 1
#endif
#endif
#if defined(VELMORA_ADDRESS_SANITIZER)
constexpr PathDepths Depths[5] = {{5480, 6184, 6568, 6568},
                                  {3256, 3256, 6568, 6568},
                                  {3624, 3256, 6568, 6568},
                                  {3624, 4968, 6568, 6568},
                                  {3624, 4872, 6568, 6568}};
constexpr KeyDepths KeyFigures[5] = {
    {5544, 4456, 5192}, {5544, 2232, 2280}, {5544, 2600, 2280}, {5544, 2600, 3976}, {5544, 2600, 3880}};
#elif defined(VELMORA_THREAD_SANITIZER)
constexpr PathDepths Depths[5] = {{2432, 2656, 3480, 3480},
                                  {1448, 1752, 3480, 3480},
                                  {1448, 1752, 3240, 3240},
                                  {1448, 1816, 3240, 3240},
                                  {1448, 2168, 3240, 3240}};
constexpr KeyDepths KeyFigures[5] = {
    {2792, 1808, 2032}, {2792, 680, 728}, {2568, 544, 840}, {2568, 544, 1192}, {2568, 544, 1576}};
#elif defined(_WIN32) && defined(__i386__)
constexpr PathDepths Depths[5] = {{3348, 3412, 3620, 3620},
                                  {1380, 1556, 3620, 3620},
                                  {1380, 1436, 3008, 3008},
                                  {1380, 1436, 3008, 3008},
                                  {1380, 1436, 3008, 3008}};
constexpr KeyDepths KeyFigures[5] = {
    {2916, 2708, 2804}, {2916, 580, 948}, {2304, 348, 416}, {2304, 348, 416}, {2304, 380, 448}};
#elif defined(_WIN32)
constexpr PathDepths Depths[5] = {{2952, 2360, 3736, 3720},
                                  {1400, 1560, 3736, 3720},
                                  {1048, 1016, 3384, 3368},
                                  {1048, 1032, 3384, 3368},
                                  {1048, 1048, 3384, 3368}};
constexpr KeyDepths KeyFigures[5] = {
    {2984, 2280, 1736}, {2984, 728, 936}, {2632, 376, 392}, {2632, 376, 408}, {2632, 376, 424}};
#else
// The shallower of the project's own build (-O3) and Debian's (-O2, the system's libcrypto),
// which the compiler cannot tell apart.
constexpr PathDepths Depths[5] = {{2440, 2248, 3272, 3264},
                                  {1064, 1304, 3272, 3264},
                                  {808, 808, 2912, 2904},
                                  {808, 808, 2912, 2904},
                                  {808, 808, 2912, 2904}};
constexpr KeyDepths KeyFigures[5] = {
    {2560, 1720, 1592}, {2560, 360, 648}, {2200, 104, 152}, {2200, 104, 152}, {2200, 104, 152}};
#endif

}  // namespace

std::size_t DeadStackDepth(aes::Path path, bool encoding, bool deriving) noexcept {
  // A path with no row here (an engine added to its table but not measured yet) wipes nothing,
  // which the depth test reports, rather than reading past the table.
  const auto row = static_cast<std::size_t>(path);
  if (row >= sizeof Depths / sizeof Depths[0]) return 0;
  const PathDepths& depths = Depths[row];
  if (deriving) return encoding ? depths.encodeDeriving : depths.decodeDeriving;
  return encoding ? depths.encode : depths.decode;
}

std::size_t DeadStackDepth(aes::Path path, KeyCall call) noexcept {
  const auto row = static_cast<std::size_t>(path);
  if (row >= sizeof KeyFigures / sizeof KeyFigures[0]) return 0;  // not measured yet: see above
  const KeyDepths& depths = KeyFigures[row];
  if (call == KeyCall::Create) return depths.create;
  return call == KeyCall::Encode ? depths.encode : depths.decode;
}

CipherContext::CipherContext(Text knownDeviceId) noexcept : deviceId(std::move(knownDeviceId)) {}

CipherContext::~CipherContext() {
  // Fields go in reverse order; each one's memory is wiped as it is released.
  decodedText.WipeAndFree();
  encodedText.WipeAndFree();
  ivText.WipeAndFree();
  keyText.WipeAndFree();
  digestHex.WipeAndFree();
  deviceId.WipeAndFree();
  userInfo.WipeAndFree();
}

bool CipherContext::SetUserInfo(std::string_view text) noexcept {
  std::optional<Text> replacement = MakeText(text);
  if (!replacement) return false;
  userInfo.swap(*replacement);
  // The old key goes now, not at the next encode or decode, which derives the new one.
  digestHex.WipeAndFree();
  keyText.WipeAndFree();
  ivText.WipeAndFree();
  Wipe(&roundKeys, sizeof roundKeys);
  return true;
}

// The depth is chosen before the work: the call derives a key exactly when none is stored. A
// call that ran out of memory stopped at an allocation, perhaps before its frames reached the
// figure, so it wipes nothing: it has computed no key and no text by then, except when the
// allocation that failed came after the digest (key_derivation.cpp).
const Text* CipherContext::EncodeText(std::string_view text) noexcept {
  const std::size_t depth = DeadStackDepth(aes::Active(), true, digestHex.empty());
  const Text* result = Encode(text);
  WipeDeadStack(result != nullptr ? depth : 0);
  return result;
}

const Text* CipherContext::DecodeText(std::string_view hexText) noexcept {
  const std::size_t depth = DeadStackDepth(aes::Active(), false, digestHex.empty());
  const Text* result = Decode(hexText);
  WipeDeadStack(result != nullptr ? depth : 0);
  return result;
}

[[gnu::noinline]] const Text* CipherContext::Encode(std::string_view text) noexcept {
  const std::size_t size = CiphertextLength(text.size());
  Pending pending;
  if (!Prepare(pending, encodedText, size)) return nullptr;
  EncryptText(pending.RoundKeys(roundKeys), text, pending.result.data());
  Commit(pending, encodedText, size);
  return &encodedText;
}

[[gnu::noinline]] const Text* CipherContext::Decode(std::string_view hexText) noexcept {
  Pending pending;
  if (!Prepare(pending, decodedText, DecodeBufferLength(hexText.size()))) return nullptr;
  const std::size_t length = DecryptText(pending.RoundKeys(roundKeys), hexText, pending.result.data());
  Commit(pending, decodedText, length);
  return &decodedText;
}

// Derives a new key if the user text was set since the last one, and allocates a buffer of size
// bytes for the result if the field's own is too small: the only steps of a call that can fail,
// and they change nothing (false: memory ran out). Otherwise the field's buffer is taken (it is
// empty until Commit), so that a call in the steady state allocates nothing.
bool CipherContext::Prepare(Pending& pending, Text& field, std::size_t size) noexcept {
  if (digestHex.empty()) {
    pending.key = DeriveKey(View(deviceId), View(userInfo));
    if (!pending.key) return false;
  }
  if (field.capacity() < size) return pending.result.Resize(size);
  pending.result.swap(field);
  return pending.result.Resize(size);  // within the capacity: cannot fail
}

// The one step that changes the context after Prepare, and it cannot fail: the new key, if
// there is one, replaces the stored one, and the result, cut to length bytes, replaces the
// field. What they replace is wiped when pending is released.
void CipherContext::Commit(Pending& pending, Text& field, std::size_t length) noexcept {
  if (pending.key) {
    digestHex.swap(pending.key->digestHex);
    keyText.swap(pending.key->keyText);
    ivText.swap(pending.key->ivText);
    roundKeys = pending.key->roundKeys;
  }
  (void)pending.result.Resize(length);  // never longer than the buffer: cannot fail
  field.swap(pending.result);
}

}  // namespace velmora

// The dead-stack wipe's figures; see stack_depths.h.
#include "context/stack_depths.h"

namespace velmora {
namespace {

// The figures the dead-stack wipe uses, in bytes below the caller's stack pointer: the one place
// they are kept. Measured on a painted stack by stack_depth_test, which fails on a build whose
// figures reach further than the work or fall short of it by more than a little, and names this
// build's figures, with heap blocks from an allocator that uses no stack (a host's own allocator
// may use less than the C library's). Where a call's depth changes with the text or the SHA-256
// engine, the figure is the shallowest. They differ with the compiler, the calling convention
// and the sanitizers' instrumentation. A key's calls, in the order of KeyCall:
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
constexpr KeyDepths KeyFigures[5] = {
    {5896, 4456, 5192}, {5896, 2944, 3488}, {5728, 2632, 2280}, {5728, 2632, 3976}, {5728, 2632, 3880}};
#elif defined(VELMORA_THREAD_SANITIZER)
constexpr KeyDepths KeyFigures[5] = {
    {2792, 1808, 2048}, {2792, 720, 784}, {2600, 576, 856}, {2600, 576, 1192}, {2600, 576, 1576}};
#elif defined(_WIN32) && defined(__i386__)
constexpr KeyDepths KeyFigures[5] = {
    {2884, 2676, 2772}, {2884, 548, 916}, {2304, 348, 416}, {2304, 348, 416}, {2304, 380, 448}};
#elif defined(_WIN32)
constexpr KeyDepths KeyFigures[5] = {
    {3032, 2328, 1784}, {3032, 776, 984}, {2672, 376, 392}, {2672, 376, 408}, {2672, 376, 424}};
#else
// The shallower of the project's own build (-O3) and Debian's (-O2), which the compiler cannot
// tell apart.
constexpr KeyDepths KeyFigures[5] = {
    {2560, 1736, 1608}, {2560, 376, 664}, {2248, 120, 152}, {2248, 120, 152}, {2248, 120, 152}};
#endif

}  // namespace

std::size_t DeadStackDepth(aes::Path path, KeyCall call) noexcept {
  const auto row = static_cast<std::size_t>(path);
  if (row >= sizeof KeyFigures / sizeof KeyFigures[0]) return 0;  // not measured yet: see above
  const KeyDepths& depths = KeyFigures[row];
  if (call == KeyCall::Create) return depths.create;
  return call == KeyCall::Encode ? depths.encode : depths.decode;
}

}  // namespace velmora

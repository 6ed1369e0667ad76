// Wiping and the heap blocks of wiped buffers. Wipe goes through OpenSSL's guaranteed form,
// which the compiler cannot remove as a dead store. (Not the only wipe in the library: the
// AES-NI engine clears the schedule it builds with vector stores kept by a compiler barrier;
// see aes_ni.cpp's WipeRounds.)
#include "crypto/secure_bytes.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

namespace velmora {

void Wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

// The dead-stack wipe, as a leaf that moves the stack pointer only to save a register the
// calling convention keeps: it stores zeros with rep stosb from depth bytes below the caller's
// stack pointer up to its own saved words, which hold no secret. The region lies below the
// stack pointer while it is written; a signal handler that runs meanwhile puts its frame there
// and is gone before the next store, like any frame of a callee. The direction flag is clear at
// every call (both ABIs), and rep stosb is the fastest way to clear a few hundred bytes without
// a call, which would push its return address below the region.
#if defined(__CET__) && (__CET__ & 1) && defined(__x86_64__)
#define VELMORA_LANDING_PAD "endbr64"
#elif defined(__CET__) && (__CET__ & 1)
#define VELMORA_LANDING_PAD "endbr32"
#else
#define VELMORA_LANDING_PAD ""
#endif
#if defined(_WIN32)
#define VELMORA_SYMBOL_TYPE ".def velmora_wipe_dead_stack; .scl 2; .type 32; .endef"
#else
#define VELMORA_SYMBOL_TYPE ".hidden velmora_wipe_dead_stack\n.type velmora_wipe_dead_stack, @function"
#endif
#if defined(__x86_64__) && defined(_WIN32)
// Win64: depth in rcx; rdi is the caller's, so it is saved (one word below the return address).
__asm__(R"(
  .text
  .globl velmora_wipe_dead_stack
  .def velmora_wipe_dead_stack; .scl 2; .type 32; .endef
  .seh_proc velmora_wipe_dead_stack
velmora_wipe_dead_stack:
  push %rdi
  .seh_pushreg %rdi
  .seh_endprologue
  sub $16, %rcx
  jbe 1f
  mov %rsp, %rdi
  sub %rcx, %rdi
  xor %eax, %eax
  rep stosb
1:
  pop %rdi
  ret
  .seh_endproc
)");
#elif defined(__x86_64__)
// System V: depth in rdi; nothing to save, the region ends at the return address. A landing
// pad first where the build marks its code for CET, as the compiler gives its own functions.
// The stack pointer is moved over the region while it is wiped, so that nothing is written below
// it (a signal would otherwise build its frame inside the region, and valgrind rightly reports
// stores beyond the red zone); the caller's is kept in rdx, which the unwind notes follow.
__asm__(R"(
  .text
  .globl velmora_wipe_dead_stack
  .hidden velmora_wipe_dead_stack
  .type velmora_wipe_dead_stack, @function
velmora_wipe_dead_stack:
  .cfi_startproc
)" VELMORA_LANDING_PAD R"(
  mov %rdi, %rcx
  sub $8, %rcx
  jbe 1f
  mov %rsp, %rdx
  .cfi_def_cfa_register %rdx
  sub %rcx, %rsp
  mov %rsp, %rdi
  xor %eax, %eax
  rep stosb
  mov %rdx, %rsp
  .cfi_def_cfa_register %rsp
1:
  ret
  .cfi_endproc
  .size velmora_wipe_dead_stack, .-velmora_wipe_dead_stack
)");
#elif defined(__i386__)
// cdecl: depth on the stack; edi is the caller's, so it is saved.
__asm__(R"(
  .text
  .globl velmora_wipe_dead_stack
)" VELMORA_SYMBOL_TYPE R"(
velmora_wipe_dead_stack:
)" VELMORA_LANDING_PAD R"(
  push %edi
  mov 8(%esp), %ecx
  sub $8, %ecx
  jbe 1f
  mov %esp, %edi
  sub %ecx, %edi
  xor %eax, %eax
  rep stosb
1:
  pop %edi
  ret
)"
#if !defined(_WIN32)
        ".size velmora_wipe_dead_stack, .-velmora_wipe_dead_stack"
#endif
);
#else
// Elsewhere a byte loop over a block of this frame: it writes the frame's own words below the
// region too, so it reaches a little further than depth (the x86 builds are exact).
void WipeDeadStack(std::size_t depth) noexcept {
  constexpr std::size_t OwnFrame = 256;
  if (depth <= OwnFrame) return;
  auto* region = static_cast<volatile unsigned char*>(__builtin_alloca(depth - OwnFrame));
  for (std::size_t i = 0; i < depth - OwnFrame; ++i) region[i] = 0;
}
#endif

// A nothrow_t of its own rather than std::nothrow, an object of the C++ run time that the
// Windows DLL does not link.
void* AllocateBlock(std::size_t size) noexcept { return ::operator new (size, std::nothrow_t{}); }

void WipeAndFreeBlock(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  Wipe(block, size);
  ::operator delete(block);
}

bool Text::Reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  auto* grown = static_cast<std::uint8_t*>(AllocateBlock(capacity));
  if (grown == nullptr) return false;
  if (size_ != 0) std::memcpy(grown, data_, size_);
  WipeAndFreeBlock(data_, capacity_);
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool Text::Resize(std::size_t size) noexcept {
  if (size > capacity_ && !Reserve(size)) return false;
  if (size < size_) Wipe(data_ + size, size_ - size);
  size_ = size;
  return true;
}

bool Text::Append(std::string_view bytes) noexcept {
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<std::size_t>(-1) - size_) return false;
  const std::size_t size = size_ + bytes.size();
  if (size > capacity_ && !Reserve(size < 2 * capacity_ ? 2 * capacity_ : size)) return false;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = size;
  return true;
}

}  // namespace velmora

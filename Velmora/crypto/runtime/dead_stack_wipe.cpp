// The dead-stack wipe; see dead_stack_wipe.h.
#include "crypto/runtime/dead_stack_wipe.h"

namespace velmora {

// A leaf that calls nothing and pushes nothing where it writes: it stores
// zeros from depth bytes below the caller's stack pointer up to its own frame (the return
// address, and on 32-bit x86 a saved register), which holds no secret. The direction flag is
// clear at every call (both ABIs).
//
// On x86-64 it clears with vector stores: the region's first and last 16 (or 32) bytes unaligned,
// the aligned rest between them four stores a turn (rep stosb pays a start-up far above the
// stores themselves on regions of this size; docs/BENCHMARKS.md has the wipe's share of a call).
// The 32-byte form runs where the CPU has AVX and the system saves the YMM
// registers; the routine asks CPUID itself on its first call (no call of its own could push a
// return address below the region) and keeps the answer in one byte, which racing first calls
// write alike. Only ymm0, which no ABI keeps across a call, is used, and vzeroupper follows.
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
#if defined(__x86_64__)
// The form the x86-64 wipe takes: 0 not asked yet, 1 16-byte stores, 2 32-byte stores.
#if defined(_WIN32)
extern "C" unsigned char velmora_wipe_form;
#else
extern "C" [[gnu::visibility("hidden")]] unsigned char velmora_wipe_form;
#endif
[[gnu::used]] unsigned char velmora_wipe_form = 0;
// Two assembler macros for both x86-64 routines. velmora_choose_wipe_form: the form into r9d,
// asking CPUID (leaf 1: OSXSAVE and AVX) and XGETBV (XMM and YMM state) on the first call; it
// clobbers rax, rcx, rdx, r8 and r9, and keeps rbx in r8 across CPUID. velmora_zero_region: the
// stores over [rax, rdx), rcx = rdx - rax bytes (at least 1), in the form r9d names; it uses
// r10 and xmm0/ymm0 besides.
__asm__(R"(
  .macro velmora_choose_wipe_form
  movzbl velmora_wipe_form(%rip), %r9d
  test %r9d, %r9d
  jnz 1f
  mov %rbx, %r8
  mov $1, %eax
  cpuid
  mov %r8, %rbx
  mov $1, %r9d
  and $0x18000000, %ecx
  cmp $0x18000000, %ecx
  jne 2f
  xor %ecx, %ecx
  xgetbv
  and $6, %eax
  cmp $6, %eax
  jne 2f
  mov $2, %r9d
2:
  mov %r9b, velmora_wipe_form(%rip)
1:
  .endm
  .macro velmora_zero_region
  cmp $16, %rcx
  jb 8f
  cmp $64, %rcx
  jb 4f
  cmp $2, %r9d
  jne 4f
  vpxor %xmm0, %xmm0, %xmm0
  vmovdqu %ymm0, (%rax)
  vmovdqu %ymm0, -32(%rdx)
  add $32, %rax
  and $-32, %rax
  mov %rdx, %rcx
  and $-32, %rcx
  lea -128(%rcx), %r10
  jmp 2f
1:
  vmovdqa %ymm0, (%rax)
  vmovdqa %ymm0, 32(%rax)
  vmovdqa %ymm0, 64(%rax)
  vmovdqa %ymm0, 96(%rax)
  sub $-128, %rax
2:
  cmp %r10, %rax
  jbe 1b
  jmp 3f
1:
  vmovdqa %ymm0, (%rax)
  add $32, %rax
3:
  cmp %rcx, %rax
  jb 1b
  vzeroupper
  jmp 9f
4:
  pxor %xmm0, %xmm0
  movups %xmm0, (%rax)
  movups %xmm0, -16(%rdx)
  add $16, %rax
  and $-16, %rax
  mov %rdx, %rcx
  and $-16, %rcx
  lea -64(%rcx), %r10
  jmp 2f
1:
  movaps %xmm0, (%rax)
  movaps %xmm0, 16(%rax)
  movaps %xmm0, 32(%rax)
  movaps %xmm0, 48(%rax)
  add $64, %rax
2:
  cmp %r10, %rax
  jbe 1b
  jmp 3f
1:
  movaps %xmm0, (%rax)
  add $16, %rax
3:
  cmp %rcx, %rax
  jb 1b
  jmp 9f
8:
  movb $0, (%rax)
  inc %rax
  cmp %rdx, %rax
  jb 8b
9:
  .endm
)");
#endif
#if defined(__x86_64__) && defined(_WIN32)
// Win64: depth in rcx. The region ends at the return address and lies below the stack pointer,
// as it always has here: Windows puts nothing on a running thread's stack of its own accord
// (there are no signals), and nothing in the routine raises an exception.
__asm__(R"(
  .text
  .globl velmora_wipe_dead_stack
  .def velmora_wipe_dead_stack; .scl 2; .type 32; .endef
  .seh_proc velmora_wipe_dead_stack
velmora_wipe_dead_stack:
  .seh_endprologue
  mov %rcx, %r11
  velmora_choose_wipe_form
  mov %r11, %rcx
  sub $8, %rcx
  jbe 0f
  mov %rsp, %rdx
  mov %rsp, %rax
  sub %rcx, %rax
  velmora_zero_region
0:
  ret
  .seh_endproc
)");
#elif defined(__x86_64__)
// System V: depth in rdi; the region ends at the return address. A landing pad first where the
// build marks its code for CET, as the compiler gives its own functions. The stack pointer is
// moved over the region while it is wiped, so that nothing is written below it (a signal would
// otherwise build its frame inside the region, and valgrind rightly reports stores beyond the
// red zone); the caller's is kept in rdx, which the unwind notes follow.
__asm__(R"(
  .text
  .globl velmora_wipe_dead_stack
  .hidden velmora_wipe_dead_stack
  .type velmora_wipe_dead_stack, @function
velmora_wipe_dead_stack:
  .cfi_startproc
)" VELMORA_LANDING_PAD R"(
  mov %rdi, %r11
  velmora_choose_wipe_form
  mov %r11, %rcx
  sub $8, %rcx
  jbe 0f
  mov %rsp, %rdx
  .cfi_def_cfa_register %rdx
  sub %rcx, %rsp
  mov %rsp, %rax
  velmora_zero_region
  mov %rdx, %rsp
  .cfi_def_cfa_register %rsp
0:
  ret
  .cfi_endproc
  .size velmora_wipe_dead_stack, .-velmora_wipe_dead_stack
)");
#elif defined(__i386__)
// cdecl: depth on the stack; edi is the caller's, so it is saved. rep stosb still: the 32-bit
// DLL is built for CPUs without SSE2.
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

}  // namespace velmora

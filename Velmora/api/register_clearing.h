// How every exported function returns with the call-used registers cleared: the five functions
// and the calls of keys a host holds alike, from this one place.
#pragma once

// Every exported function returns with the call-used registers cleared, vector registers
// included: the AES code leaves round keys and blocks of text in them, the C library's string
// and copy functions leave pieces of the texts they moved, and the next lazily bound call a
// host makes would save them onto its stack. The compiler's zero_call_used_regs clears the
// general registers and the vector registers of the build's own instruction set (xmm0-15, or
// xmm0-7 in 32-bit code); what the CPU has beyond them is cleared at run time, after the lock
// is released, where the call takes one (Cleared). (Clang before 15 lacks the attribute; only the sanitizer
// builds use it.)
//
// An exported function ends in a tail call of Cleared, and the compiler clears nothing before a
// tail call: there Cleared's own return is the function's, so Cleared clears the call-used
// general registers at it (VELMORA_CLEARS_GENERAL_REGISTERS) and every vector register the
// convention gives the callee at run time, SSE's included. (The x87 registers, which nothing of
// the library uses, are left alone.)
#if defined(__has_attribute)
#if __has_attribute(zero_call_used_regs)
#define VELMORA_CLEARS_REGISTERS __attribute__((zero_call_used_regs("all")))
#define VELMORA_CLEARS_GENERAL_REGISTERS __attribute__((zero_call_used_regs("all-gpr")))
#endif
#endif
#ifndef VELMORA_CLEARS_REGISTERS
#define VELMORA_CLEARS_REGISTERS
#define VELMORA_CLEARS_GENERAL_REGISTERS
#endif

namespace velmora::api {

// A call's result, with the call-used general and vector registers cleared (the vector
// registers whole, zmm16-31 and the mask registers where the CPU has AVX-512) after everything
// else the call ran: each exported function's last step before it returns.
VELMORA_CLEARS_GENERAL_REGISTERS int Cleared(int result) noexcept;

}  // namespace velmora::api

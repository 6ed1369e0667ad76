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
#if defined(__has_attribute)
#if __has_attribute(zero_call_used_regs)
#define VELMORA_CLEARS_REGISTERS __attribute__((zero_call_used_regs("all")))
#endif
#endif
#ifndef VELMORA_CLEARS_REGISTERS
#define VELMORA_CLEARS_REGISTERS
#endif

namespace velmora::api {

// A call's result, with what the CPU has beyond the registers the compiler clears (the upper
// halves of the vector registers, zmm16-31 and the mask registers where it has AVX-512) cleared
// after everything else the call ran: each exported function's last step before it returns.
int Cleared(int result) noexcept;

}  // namespace velmora::api

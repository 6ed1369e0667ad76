// The wipe of the stack a call's work left below its frame: assembly for each ABI, apart from
// the heap blocks and texts of secure_bytes, since it is written against the stack's layout
// rather than any object.
#pragma once

#include <cstddef>

namespace velmora {

// Wipes the depth bytes of stack right below the caller's stack pointer at the call, where the
// calls the caller just made kept their frames: whatever a compiler spilled there (round keys,
// blocks of a text, a digest's schedule) goes before the caller returns. Not one byte further:
// the stack a host gives may end right below what a call needs (a signal stack, a coroutine's
// stack from the heap), so depth must be no more than the caller's callees reached, and the wipe
// itself writes nothing below that point (it calls nothing and pushes nothing there). The
// bytes of its own frame (the return address) are left as they are. Called after the work of
// each codec call, from a frame that holds no secret itself.
// (In assembly on x86, under this plain name on every target, so that the callers' frames and
// the wipe's own are what the stack figures were measured with.)
void WipeDeadStack(std::size_t depth) noexcept __asm__("velmora_wipe_dead_stack");

}  // namespace velmora

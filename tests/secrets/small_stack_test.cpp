// Hosts that call the library on a small stack of their own: a signal stack, a ucontext stack
// and a coroutine's stack from the heap, each ending in a guard page below a painted strip of
// the host's other memory. The host's frames fill all of the stack but what the deepest calls
// need, measured first on a painted stack; the calls must write nothing below it. Each run is
// a process of its own, so that the first call, which builds the context, is in each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Velmora.h"

namespace {

constexpr std::size_t StackBytes = 16 * 1024;
constexpr std::size_t StripBytes = 8 * 1024;  // the host's memory right below the stack
constexpr unsigned char Paint = 0xA5;

// Calls function with the stack pointer at stack (16-byte aligned), so that everything above
// it stands for the host's frames, and puts the stack pointer back.
extern "C" void CallWithStackAt(void (*function)(), void* stack);
asm(R"(
  .text
  .globl CallWithStackAt
  .type CallWithStackAt, @function
CallWithStackAt:
  push %rbx
  mov %rsp, %rbx
  mov %rsi, %rsp
  call *%rdi
  mov %rbx, %rsp
  pop %rbx
  ret
  .size CallWithStackAt, .-CallWithStackAt
  .section .note.GNU-stack,"",@progbits
  .text
)");

char longest[VELMORA_MAX_ENCODE_INPUT + 1];
char cipher[VELMORA_MAX_DECODE_INPUT + 1];
char plain[VELMORA_MAX_DECODE_INPUT + 1];
int failures = 0;

int length = 0;
VelmoraKey* key = nullptr;
std::size_t keyLength = 0;

// The calls a host makes, each with the most stack the library promises it needs on Linux
// (README, Stack depth): the first call, which builds the context, a codec call that derives the
// key, one that does not, and the rest.
constexpr std::size_t FirstCall = 5 * 1024;
constexpr std::size_t Deriving = 3840;
constexpr std::size_t Codec = 3328;
constexpr std::size_t Other = 1024;
const struct Call {
  void (*call)();
  std::size_t promised;
} calls[] = {
    {[] { failures += KVX_SetUserInfo("a user text") != VELMORA_RESULT_OK; }, FirstCall},
    {[] { failures += KVX_EncodeAESCBC(&length, longest) != VELMORA_RESULT_OK; }, Deriving},
    {[] { failures += KVX_GetEncodedData(cipher) != VELMORA_RESULT_OK; }, Other},
    {[] { failures += KVX_DecodeAESCBC(&length, cipher) != VELMORA_RESULT_OK; }, Codec},
    {[] { failures += KVX_GetDecodedData(plain) != VELMORA_RESULT_OK || std::strcmp(plain, longest) != 0; }, Other},
    {[] { failures += KVX_SetUserInfo("another user text") != VELMORA_RESULT_OK; }, Other},
    {[] { failures += KVX_DecodeAESCBC(&length, cipher) != VELMORA_RESULT_OK; }, Deriving},
    {[] { failures += KVX_EncodeAESCBC(&length, "sixteen bytes!!!") != VELMORA_RESULT_OK; }, Codec},
    // A key's calls: its creation derives a key, its encode and decode do not.
    {[] { failures += KVX_CreateKey(&key, "a key's user text", 17) != VELMORA_RESULT_OK; }, Deriving},
    {[] {
       failures += KVX_EncodeWithKey(key, longest, VELMORA_MAX_ENCODE_INPUT, cipher, sizeof cipher, &keyLength) !=
                   VELMORA_RESULT_OK;
     },
     Codec},
    {[] {
       failures += KVX_DecodeWithKey(key, cipher, keyLength - 1, VELMORA_DECODE_STRICT, plain, sizeof plain,
                                     &keyLength) != VELMORA_RESULT_OK ||
                   std::strcmp(plain, longest) != 0;
     },
     Codec},
    {[] { failures += KVX_DestroyKey(key) != VELMORA_RESULT_OK; }, Other},
};
constexpr std::size_t CallCount = sizeof calls / sizeof calls[0];

// [guard page][strip][stack]: memory from mmap, or from the heap for a coroutine's stack.
struct HostStack {
  explicit HostStack(bool fromHeap) : heap(fromHeap) {
    page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = page + StripBytes + StackBytes;
    if (heap) {
      void* block = nullptr;
      base = posix_memalign(&block, page, size) == 0 ? static_cast<unsigned char*>(block) : nullptr;
    } else {
      void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      base = block == MAP_FAILED ? nullptr : static_cast<unsigned char*>(block);
    }
    if (base == nullptr || mprotect(base, page, PROT_NONE) != 0) std::abort();
    std::memset(Strip(), Paint, StripBytes);
  }
  ~HostStack() {
    mprotect(base, page, PROT_READ | PROT_WRITE);
    if (heap) {
      std::free(base);
    } else {
      munmap(base, size);
    }
  }
  unsigned char* Strip() const { return base + page; }
  unsigned char* Low() const { return base + page + StripBytes; }
  unsigned char* High() const { return Low() + StackBytes; }
  std::size_t WrittenBelow() const {
    std::size_t written = 0;
    for (std::size_t i = 0; i < StripBytes; ++i) written += Strip()[i] != Paint;
    return written;
  }

  bool heap;
  std::size_t page = 0;
  std::size_t size = 0;
  unsigned char* base = nullptr;
};

// The room each call gets: set in each child before its stack runs them.
HostStack* current = nullptr;
std::size_t rooms[CallCount];

void CallsAtTheBottom() {
  for (std::size_t i = 0; i < CallCount; ++i) CallWithStackAt(calls[i].call, current->Low() + rooms[i]);
}

ucontext_t mainContext;
ucontext_t callsContext;

void OnSignal(int) { CallsAtTheBottom(); }

enum class Kind { Painted, PaintedOnTheHeap, SignalStack, Ucontext, HeapCoroutine };

// The results of one child: each call's depth (painted) or the bytes written below the stack,
// and whether every call succeeded.
struct Results {
  long values[CallCount] = {};
  bool ok = false;
};

// In the child: runs the calls as the kind of host does.
Results RunIn(Kind kind) {
  Results results;
  HostStack stack(kind == Kind::HeapCoroutine || kind == Kind::PaintedOnTheHeap);
  current = &stack;
  if (kind == Kind::Painted || kind == Kind::PaintedOnTheHeap) {
    for (std::size_t i = 0; i < CallCount; ++i) {
      std::memset(stack.Low(), Paint, StackBytes);
      CallWithStackAt(calls[i].call, stack.High());
      std::size_t depth = StackBytes;
      while (depth > 0 && stack.High()[-static_cast<std::ptrdiff_t>(depth)] == Paint) --depth;
      results.values[i] = static_cast<long>(depth);
    }
    results.ok = failures == 0;
    return results;
  }
  if (kind == Kind::SignalStack) {
    stack_t alternate = {};
    alternate.ss_sp = stack.Low();
    alternate.ss_size = StackBytes;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_ONSTACK;
    if (sigaltstack(&alternate, nullptr) != 0 || sigaction(SIGUSR1, &action, nullptr) != 0) return results;
    raise(SIGUSR1);
  } else {
    getcontext(&callsContext);
    callsContext.uc_stack.ss_sp = stack.Low();
    callsContext.uc_stack.ss_size = StackBytes;
    callsContext.uc_link = &mainContext;
    makecontext(&callsContext, CallsAtTheBottom, 0);
    if (swapcontext(&mainContext, &callsContext) != 0) return results;
  }
  results.values[0] = static_cast<long>(stack.WrittenBelow());
  results.ok = failures == 0;
  return results;
}

// Runs RunIn(kind) in a child process; not ok if the child died.
Results InAChild(Kind kind) {
  Results results;
  int ends[2];
  if (pipe(ends) != 0) return results;
  const pid_t child = fork();
  if (child == 0) {
    const Results found = RunIn(kind);
    (void)!write(ends[1], &found, sizeof found);
    _exit(0);
  }
  close(ends[1]);
  if (read(ends[0], &results, sizeof results) != sizeof results) results.ok = false;
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return results;
}

TEST(SmallHostStacks, TheCallsWriteNothingBelowTheRoomTheyNeed) {
  for (std::size_t i = 0; i < VELMORA_MAX_ENCODE_INPUT; ++i) longest[i] = static_cast<char>('!' + i % 90);
  const struct {
    Kind kind;
    Kind measured;  // measured on a painted stack from the same kind of memory: the heap's
                    // state decides how deep the C library's allocator goes
    const char* name;
  } hosts[] = {{Kind::SignalStack, Kind::Painted, "a sigaltstack signal stack"},
               {Kind::Ucontext, Kind::Painted, "a ucontext stack"},
               {Kind::HeapCoroutine, Kind::PaintedOnTheHeap, "a coroutine's stack from the heap"}};
  for (const auto& host : hosts) {
    const Results depths = InAChild(host.measured);
    ASSERT_TRUE(depths.ok) << "the calls failed on a painted stack";
    // Each call gets what it needs, in 16-byte steps, and never more than the promise: a host
    // that sized its stack by the README leaves no more.
    std::printf("%s, each call's depth:", host.name);
    for (std::size_t i = 0; i < CallCount; ++i) {
      const auto depth = static_cast<std::size_t>(depths.values[i]);
      std::printf(" %zu", depth);
      EXPECT_LE(depth, calls[i].promised) << "call " << i + 1 << " is deeper than the README promises";
      rooms[i] = std::min((depth + 15) & ~static_cast<std::size_t>(15), calls[i].promised);
    }
    const Results written = InAChild(host.kind);
    std::printf("; bytes written below the stack: %ld\n", written.values[0]);
    EXPECT_TRUE(written.ok) << host.name << ": a call failed, or the host died";
    EXPECT_EQ(written.values[0], 0) << host.name << ": bytes written below the stack";
  }
}

}  // namespace

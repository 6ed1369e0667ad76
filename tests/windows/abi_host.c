/* A Windows host as most of them are built: for the MSVC ABI (here by clang-cl and lld-link),
 * linked against the import library Velmora.lib, with no C runtime at all. The x86 MSVC ABI
 * promises only 4-byte stack alignment, so on 32-bit Windows every exported function is also
 * called with the stack at each 4-byte offset from 16-byte alignment, through a small
 * trampoline, on the main thread and on CreateThread threads with small stacks; the very first
 * call, which builds the library's context, is one of them. Results are checked against known
 * answers. The deepest stack the library uses is measured and printed. Exit status 0: all held.
 *
 * The known answers come from sha256sum and `openssl enc -aes-256-cbc -nopad` over the
 * zero-padded text, for the test device library's identifier "device-0001" and the user
 * text "abi host" (key: the first 32 characters of the lower-case hex digest of
 * identifier + "quvek" + user text, as ASCII; vector: the next 16 characters). */
#include "Velmora.h"

#define WINAPI __stdcall
typedef void* Handle;
typedef unsigned long Dword;
typedef __SIZE_TYPE__ Size;
typedef Dword(WINAPI* ThreadStart)(void*);
__declspec(dllimport) Handle WINAPI GetStdHandle(Dword which);
__declspec(dllimport) int WINAPI WriteFile(Handle file, const void* data, Dword size, Dword* written, void* overlapped);
__declspec(dllimport) void WINAPI ExitProcess(unsigned code);
__declspec(dllimport) Handle WINAPI
    CreateThread(void* security, Size stack, ThreadStart start, void* argument, Dword flags, Dword* id);
__declspec(dllimport) Dword WINAPI WaitForSingleObject(Handle object, Dword milliseconds);
__declspec(dllimport) int WINAPI GetExitCodeThread(Handle thread, Dword* code);
__declspec(dllimport) int WINAPI CloseHandle(Handle object);

#define STD_OUTPUT_HANDLE ((Dword)-11)
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x10000
#define WAIT_OBJECT_0 0
#define INFINITE ((Dword)-1)

static const char KnownUser[] = "abi host";
static const char KnownText[] = "The quick brown fox jumps over the lazy dog";
static const char KnownCipher[] =
    "A682EE3472830DE0F67D372E528D77F072806AD21B74E87331C058092F8FC29205B52640B88D37898A3640DDCA64D0D9";
static const char HelloCipher[] = "1E51F1FEF92DE59CB6BA9A34AC6BFD92";

/* ---- a little of what a C library would give */

static Size Length(const char* text) {
  Size n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static int Equal(const char* a, const char* b) {
  Size i = 0;
  for (; a[i] != '\0' && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

static void Print(const char* text) {
  Dword written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (Dword)Length(text), &written, 0);
}

static void PrintNumber(unsigned long value) {
  char digits[16];
  int i = 15;
  digits[i] = '\0';
  do {
    digits[--i] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Print(digits + i);
}

static int failures = 0;

static void Check(int holds, const char* what, unsigned long shift) {
  if (holds) return;
  ++failures;
  Print("FAILED: ");
  Print(what);
  Print(" (stack offset ");
  PrintNumber(shift);
  Print(")\r\n");
}

/* ---- calls at a chosen stack offset */

typedef int (*Exported)(const void*, const void*);

#if defined(_M_IX86) || defined(__i386__)
/* int ShiftedCall(Exported function, const void* first, const void* second, unsigned shift):
 * aligns the stack to 16, moves it up by shift (0, 4, 8 or 12) and calls function(first,
 * second) with the arguments at that address, so the callee starts at exactly that offset.
 * A callee of one argument ignores the second, as cdecl allows. */
int ShiftedCall(Exported function, const void* first, const void* second, unsigned shift);
__asm__(
    ".text\n"
    ".globl _ShiftedCall\n"
    "_ShiftedCall:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 20(%ebp), %edx\n"
    "  andl $-16, %esp\n"
    "  subl $32, %esp\n"
    "  addl %edx, %esp\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl %ecx, 0(%esp)\n"
    "  movl 16(%ebp), %ecx\n"
    "  movl %ecx, 4(%esp)\n"
    "  call *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");
static const unsigned Shifts[] = {0, 4, 8, 12};
#else
/* The x64 ABI fixes the alignment; nothing to vary. */
static int ShiftedCall(Exported function, const void* first, const void* second, unsigned shift) {
  (void)shift;
  return function(first, second);
}
static const unsigned Shifts[] = {0};
#endif

#define SHIFT_COUNT (sizeof Shifts / sizeof Shifts[0])

static int SetUser(const char* user, unsigned shift) { return ShiftedCall((Exported)KVX_SetUserInfo, user, 0, shift); }
static int Encode(int* length, const char* text, unsigned shift) {
  return ShiftedCall((Exported)KVX_EncodeAESCBC, length, text, shift);
}
static int Decode(int* length, const char* text, unsigned shift) {
  return ShiftedCall((Exported)KVX_DecodeAESCBC, length, text, shift);
}
static int GetEncoded(char* buffer, unsigned shift) {
  return ShiftedCall((Exported)KVX_GetEncodedData, buffer, 0, shift);
}
static int GetDecoded(char* buffer, unsigned shift) {
  return ShiftedCall((Exported)KVX_GetDecodedData, buffer, 0, shift);
}

/* Buffers of the largest sizes; calls run on one thread at a time. */
static char longest[VELMORA_MAX_ENCODE_INPUT + 2];
static char cipher[VELMORA_MAX_DECODE_INPUT + 2];
static char plain[VELMORA_MAX_ENCODE_INPUT + 16];

/* Every function at one stack offset: a new key, both known answers, and a round trip of the
 * longest text, whose ciphertext is the longest the decoder takes. */
static void Exercise(unsigned shift) {
  int length = 0;
  Size i;
  Check(SetUser(KnownUser, shift) == VELMORA_RESULT_OK, "KVX_SetUserInfo", shift);

  Check(Encode(&length, KnownText, shift) == VELMORA_RESULT_OK && length == (int)sizeof KnownCipher,
        "KVX_EncodeAESCBC of the known text", shift);
  Check(GetEncoded(cipher, shift) == VELMORA_RESULT_OK && Equal(cipher, KnownCipher), "the known ciphertext", shift);
  Check(Decode(&length, HelloCipher, shift) == VELMORA_RESULT_OK && length == 6, "KVX_DecodeAESCBC", shift);
  Check(GetDecoded(plain, shift) == VELMORA_RESULT_OK && Equal(plain, "hello"), "the known text", shift);

  for (i = 0; i < VELMORA_MAX_ENCODE_INPUT; ++i) longest[i] = (char)('!' + (i * 7 + shift) % 90);
  longest[VELMORA_MAX_ENCODE_INPUT] = '\0';
  Check(Encode(&length, longest, shift) == VELMORA_RESULT_OK && length == VELMORA_MAX_DECODE_INPUT + 1,
        "encoding the longest text", shift);
  Check(GetEncoded(cipher, shift) == VELMORA_RESULT_OK && Length(cipher) == VELMORA_MAX_DECODE_INPUT, "its ciphertext",
        shift);
  Check(Decode(&length, cipher, shift) == VELMORA_RESULT_OK && length == VELMORA_MAX_ENCODE_INPUT + 1,
        "decoding the longest ciphertext", shift);
  Check(GetDecoded(plain, shift) == VELMORA_RESULT_OK && Equal(plain, longest), "the longest text back", shift);

  longest[VELMORA_MAX_ENCODE_INPUT] = 'x';
  longest[VELMORA_MAX_ENCODE_INPUT + 1] = '\0';
  Check(Encode(&length, longest, shift) == VELMORA_RESULT_REFUSED, "a text over the limit refused", shift);
}

/* ---- threads with small stacks, and how deep the library goes */

#define PAINT 0xA5
#define PAINTED_BYTES (40 * 1024)

static unsigned long deepest = 0;

/* Paints the stack below this frame, runs every function at every offset, and reports how far
 * down the paint was disturbed. */
static Dword WINAPI MeasuringThread(void* argument) {
  volatile unsigned char marker = 0;
  volatile unsigned char* top = &marker - 512;
  Size i;
  unsigned s;
  int length = 0;
  (void)argument;
  for (i = 0; i < PAINTED_BYTES; ++i) top[-(long)i] = PAINT;
  /* Before any user text, the getters and the encoder answer "not ready". */
  Check(GetEncoded(cipher, Shifts[SHIFT_COUNT - 1]) == VELMORA_RESULT_NOT_READY, "a getter before any user text",
        Shifts[SHIFT_COUNT - 1]);
  Check(Encode(&length, "x", Shifts[SHIFT_COUNT / 2]) == VELMORA_RESULT_NOT_READY, "an encode before any user text",
        Shifts[SHIFT_COUNT / 2]);
  for (s = 0; s < SHIFT_COUNT; ++s) Exercise(Shifts[s]);
  for (i = PAINTED_BYTES; i > 0 && top[-(long)(i - 1)] == PAINT; --i) {
  }
  if (i + 512 > deepest) deepest = (unsigned long)(i + 512);
  return 0;
}

static Dword WINAPI SmallStackThread(void* argument) {
  unsigned s;
  (void)argument;
  for (s = 0; s < SHIFT_COUNT; ++s) Exercise(Shifts[s]);
  return 0;
}

static void RunThread(ThreadStart start, Size stack, const char* what) {
  Dword code = 1;
  Handle thread = CreateThread(0, stack, start, 0, STACK_SIZE_PARAM_IS_A_RESERVATION, 0);
  Check(thread != 0, what, 0);
  if (thread == 0) return;
  /* Without a limit of its own: the test's ends a hang, however slowly a loaded machine runs it. */
  Check(WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0, what, 0);
  Check(GetExitCodeThread(thread, &code) && code == 0, what, 0);
  CloseHandle(thread);
}

void mainCRTStartup(void) {
  unsigned s;
  /* The measuring thread makes the first calls of the process, which build the context, at an
   * offset a gcc-built caller never has; then the main thread and a small-stack thread. */
  RunThread(MeasuringThread, 64 * 1024, "a thread with a 64 KiB stack");
  for (s = 0; s < SHIFT_COUNT; ++s) Exercise(Shifts[s]);
  RunThread(SmallStackThread, 16 * 1024, "a thread with a 16 KiB stack");

  Print("deepest stack use of the library, in bytes: ");
  PrintNumber(deepest);
  Print("\r\n");
  Check(deepest != 0 && deepest < 8 * 1024, "the library's stack use stays under 8 KiB", 0);
  Print(failures == 0 ? "all checks held\r\n" : "some checks failed\r\n");
  ExitProcess(failures == 0 ? 0 : 1);
}

// The test-only device identity library: the two exports of the real one, plus controls the
// tests use to set the identifier, the reported length and the result, and to count calls.
#pragma once

#if defined(_WIN32)
#define MARETH_STUB_API __declspec(dllexport)
#else
#define MARETH_STUB_API __attribute__((visibility("default")))
#endif

extern "C" {
MARETH_STUB_API int KVX_GetIDLength(void);
MARETH_STUB_API int KVX_GetMareth(unsigned short* buffer);

// units: the identifier, zero-terminated. The reported length becomes its length plus one.
MARETH_STUB_API void MarethStub_SetIdentifier(const char16_t* units);
MARETH_STUB_API void MarethStub_SetReportedLength(int length);
MARETH_STUB_API void MarethStub_SetResult(int result);
MARETH_STUB_API int MarethStub_LengthCalls(void);
MARETH_STUB_API int MarethStub_ReadCalls(void);
// On: KVX_GetIDLength forks a child that exits at once and waits for it, as a device library
// that runs a helper program might (not on Windows).
MARETH_STUB_API void MarethStub_ForkWhenAsked(int on);

// What KVX_GetIDLength does before it answers, as a device library that misbehaves might.
enum {
  MarethStub_Answer = 0,           // nothing: it answers
  MarethStub_Exit = 1,             // exit(MarethStub_ExitStatus)
  MarethStub_ExitThread = 2,       // pthread_exit; on Windows ExitThread
  MarethStub_CancelThread = 3,     // cancels its own thread and reaches a cancellation point
  MarethStub_CallBack = 4,         // calls KVX_SetUserInfo and KVX_EncodeAESCBC of the library, once
  MarethStub_Pause = 5,            // waits MarethStub_PauseMilliseconds before it answers
  MarethStub_CallBackAndPause = 6  // calls back as MarethStub_CallBack, then waits as MarethStub_Pause
};
enum { MarethStub_ExitStatus = 7, MarethStub_PauseMilliseconds = 300 };
MARETH_STUB_API void MarethStub_WhenAsked(int action);
// The results of the calls back into the library, in order; -1 before any.
MARETH_STUB_API int MarethStub_CallBackResult(int which);
/* Non-zero while a call is waiting in MarethStub_Pause: a test starts what must meet a call inside
   the device library only once this says so, not after a guessed time. */
MARETH_STUB_API int MarethStub_Pausing(void);
// Runs action once, on the asking thread, first thing in the next KVX_GetIDLength (before the
// fork and the action above): what a device library might do that the actions cannot show.
MARETH_STUB_API void MarethStub_RunWhenAsked(void (*action)(void));
}

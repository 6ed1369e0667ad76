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
}

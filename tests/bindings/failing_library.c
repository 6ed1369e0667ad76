/* A stand-in for the library under its name, libVelmora.so.1, for the bindings' result-code
 * checks: the function named by VELMORA_FAIL=FUNCTION:CODE answers CODE, every other one
 * succeeds with a one-block ciphertext or a one-character text. Results the real library gives
 * only when memory runs out, or never, come through each binding this way, for the five
 * functions and for the key functions alike. */
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

static const char ciphertext[] = "00000000000000000000000000000000";
static const char text[] = "x";

static int answer(const char* function) {
  const char* setting = getenv("VELMORA_FAIL");
  size_t length = strlen(function);
  if (setting == NULL || strncmp(setting, function, length) != 0 || setting[length] != ':') return 0;
  return atoi(setting + length + 1);
}

EXPORT int KVX_SetUserInfo(const char* userText) {
  (void)userText;
  return answer("KVX_SetUserInfo");
}

EXPORT int KVX_EncodeAESCBC(int* length, const char* input) {
  int result = answer("KVX_EncodeAESCBC");
  (void)input;
  if (result == 0) *length = (int)sizeof ciphertext;
  return result;
}

EXPORT int KVX_GetEncodedData(char* buffer) {
  int result = answer("KVX_GetEncodedData");
  if (result == 0) memcpy(buffer, ciphertext, sizeof ciphertext);
  return result;
}

EXPORT int KVX_DecodeAESCBC(int* length, const char* input) {
  int result = answer("KVX_DecodeAESCBC");
  (void)input;
  if (result == 0) *length = (int)sizeof text;
  return result;
}

EXPORT int KVX_GetDecodedData(char* buffer) {
  int result = answer("KVX_GetDecodedData");
  if (result == 0) memcpy(buffer, text, sizeof text);
  return result;
}

/* The key functions copy out as the library does: the needed length always, the bytes only into
 * a buffer that holds them. TOO_SMALL answered on demand answers every retry too. */
static int put(int result, const char* data, size_t size, char* buffer, size_t bufferSize, size_t* length) {
  if (result != 0 && result != 4) return result;
  *length = size;
  if (result == 4 || buffer == NULL || bufferSize < size) return 4;
  memcpy(buffer, data, size);
  return 0;
}

EXPORT int KVX_CreateKey(void** key, const char* userText, size_t userTextLength) {
  int result = answer("KVX_CreateKey");
  (void)userText;
  (void)userTextLength;
  if (result == 0) *key = (void*)ciphertext;
  return result;
}

EXPORT int KVX_EncodeWithKey(const void* key, const char* input, size_t inputLength, char* buffer, size_t bufferSize,
                             size_t* length) {
  (void)key;
  (void)input;
  (void)inputLength;
  return put(answer("KVX_EncodeWithKey"), ciphertext, sizeof ciphertext, buffer, bufferSize, length);
}

EXPORT int KVX_DecodeWithKey(const void* key, const char* input, size_t inputLength, unsigned flags, char* buffer,
                             size_t bufferSize, size_t* length) {
  (void)key;
  (void)input;
  (void)inputLength;
  (void)flags;
  return put(answer("KVX_DecodeWithKey"), text, sizeof text, buffer, bufferSize, length);
}

EXPORT int KVX_DestroyKey(void* key) {
  (void)key;
  return answer("KVX_DestroyKey");
}

EXPORT int KVX_GetVersion(void) { return 10000; }

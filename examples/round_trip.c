/* A host's whole job in a few lines: set a user text, encrypt a text, decrypt it back, through
 * the five exported functions and this machine's device identity. Written in C89, as the
 * plainest host would be. Usage: velmora_round_trip [user-text [text]] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Velmora.h"

static int Fail(const char* step, int result) {
  fprintf(stderr, "%s failed with result %d%s\n", step, result,
          result == VELMORA_RESULT_NOT_READY ? " (no device identifier on this machine?)" : "");
  return 1;
}

int main(int argc, char** argv) {
  const char* user = argc > 1 ? argv[1] : "round-trip user";
  const char* text = argc > 2 ? argv[2] : "Hello from Velmora";
  char* cipher;
  char* plain;
  int length = 0;
  int result;

  result = KVX_SetUserInfo(user);
  if (result != VELMORA_RESULT_OK) return Fail("KVX_SetUserInfo", result);
  printf("1. KVX_SetUserInfo(\"%s\") = %d\n", user, result);

  result = KVX_EncodeAESCBC(&length, text);
  if (result != VELMORA_RESULT_OK) return Fail("KVX_EncodeAESCBC", result);
  printf("2. KVX_EncodeAESCBC(\"%s\") = %d, length %d\n", text, result, length);
  cipher = (char*)malloc((size_t)length);
  if (cipher == NULL) return 1;
  result = KVX_GetEncodedData(cipher);
  if (result != VELMORA_RESULT_OK) return Fail("KVX_GetEncodedData", result);
  printf("3. KVX_GetEncodedData = %d: %s\n", result, cipher);

  result = KVX_DecodeAESCBC(&length, cipher);
  if (result != VELMORA_RESULT_OK) return Fail("KVX_DecodeAESCBC", result);
  printf("4. KVX_DecodeAESCBC = %d, length %d\n", result, length);
  plain = (char*)malloc((size_t)length);
  if (plain == NULL) return 1;
  result = KVX_GetDecodedData(plain);
  if (result != VELMORA_RESULT_OK) return Fail("KVX_GetDecodedData", result);
  printf("5. KVX_GetDecodedData = %d: \"%s\"\n", result, plain);

  result = strcmp(plain, text) == 0 ? 0 : 1;
  printf("%s\n", result == 0 ? "Round trip complete: the text came back unchanged."
                             : "Round trip FAILED: the text came back changed.");
  free(cipher);
  free(plain);
  return result;
}

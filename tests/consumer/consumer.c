/* A small host built against the installed library: one round trip on this machine. */
#include <stdio.h>
#include <string.h>

#include <Velmora.h>

int main(void) {
  char cipher[VELMORA_MAX_DECODE_INPUT + 1];
  char text[64];
  int length = 0;
  if (KVX_SetUserInfo("consumer") != VELMORA_RESULT_OK) return 1;
  if (KVX_EncodeAESCBC(&length, "installed and found") != VELMORA_RESULT_OK) return 2;
  if (KVX_GetEncodedData(cipher) != VELMORA_RESULT_OK) return 3;
  if (KVX_DecodeAESCBC(&length, cipher) != VELMORA_RESULT_OK) return 4;
  if (KVX_GetDecodedData(text) != VELMORA_RESULT_OK) return 5;
  if (strcmp(text, "installed and found") != 0) return 6;
  printf("consumer (Velmora %s): %s\n", VELMORA_VERSION_STRING, cipher);
  return 0;
}

/* A plugin that a host loads beside a binding: it binds the five functions at run time, as most
 * plugin hosts do, and runs threads of set, encode, get, decode and get under a user text of its
 * own, each round kept together under the plugin's own lock as the header asks. It counts the
 * rounds that came back wrong, so that a check can tell whether the binding beside it and the
 * plugin disturb each other.
 *   plugin_start(threads): 0 when started; plugin_stop(): the wrong rounds; plugin_rounds(). */
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "Velmora.h"

#define EXPORT __attribute__((visibility("default")))
#define MAX_THREADS 8

static KVX_SetUserInfo_Function set_user_info;
static KVX_EncodeAESCBC_Function encode;
static KVX_GetEncodedData_Function get_encoded;
static KVX_DecodeAESCBC_Function decode;
static KVX_GetDecodedData_Function get_decoded;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_t threads[MAX_THREADS];
static int thread_count;
static volatile int stopping;
static long wrong, rounds;

static void* work(void* argument) {
  /* Room for the longest result of either direction, whoever's it is: a result copied out for
   * another user of the library shows as a wrong round here, not as an overrun. */
  char* ciphertext = malloc(VELMORA_MAX_DECODE_INPUT + 1);
  char* text = malloc(VELMORA_MAX_DECODE_INPUT + 1);
  char* back = malloc(VELMORA_MAX_DECODE_INPUT + 1);
  unsigned seed = (unsigned)(size_t)argument;
  if (ciphertext == NULL || text == NULL || back == NULL) abort();
  while (!__atomic_load_n(&stopping, __ATOMIC_RELAXED)) {
    int encoded = 0, decoded = 0, ok;
    size_t size = (seed = seed * 1103515245u + 12345u) >> 16 & 511;
    memset(text, 'a' + (int)(size % 26), size);
    text[size] = '\0';
    pthread_mutex_lock(&lock);
    ok = set_user_info("the plugin's user") == 0 && encode(&encoded, text) == 0 && get_encoded(ciphertext) == 0 &&
         decode(&decoded, ciphertext) == 0 && get_decoded(back) == 0;
    pthread_mutex_unlock(&lock);
    ok = ok && (size_t)encoded == (size / 16 + 1) * 32 + 1 && strlen(ciphertext) + 1 == (size_t)encoded &&
         strcmp(back, text) == 0;
    __atomic_add_fetch(&rounds, 1, __ATOMIC_RELAXED);
    if (!ok) __atomic_add_fetch(&wrong, 1, __ATOMIC_RELAXED);
  }
  free(ciphertext);
  free(text);
  free(back);
  return NULL;
}

EXPORT int plugin_start(int count) {
  void* library = dlopen(VELMORA_LIBRARY_FILE, RTLD_NOW);
  if (library == NULL || count < 1 || count > MAX_THREADS) return -1;
  set_user_info = (KVX_SetUserInfo_Function)dlsym(library, "KVX_SetUserInfo");
  encode = (KVX_EncodeAESCBC_Function)dlsym(library, "KVX_EncodeAESCBC");
  get_encoded = (KVX_GetEncodedData_Function)dlsym(library, "KVX_GetEncodedData");
  decode = (KVX_DecodeAESCBC_Function)dlsym(library, "KVX_DecodeAESCBC");
  get_decoded = (KVX_GetDecodedData_Function)dlsym(library, "KVX_GetDecodedData");
  if (!set_user_info || !encode || !get_encoded || !decode || !get_decoded) return -1;
  for (thread_count = 0; thread_count < count; ++thread_count) {
    if (pthread_create(&threads[thread_count], NULL, work, (void*)(size_t)(thread_count + 1)) != 0) return -1;
  }
  return 0;
}

EXPORT long plugin_stop(void) {
  int i;
  __atomic_store_n(&stopping, 1, __ATOMIC_RELAXED);
  for (i = 0; i < thread_count; ++i) pthread_join(threads[i], NULL);
  return wrong;
}

EXPORT long plugin_rounds(void) { return __atomic_load_n(&rounds, __ATOMIC_RELAXED); }

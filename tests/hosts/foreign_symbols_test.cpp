// A host that defines functions of the names OpenSSL gives SHA-256 and its wipe (an embedded
// sha256.c, a no-op OPENSSL_cleanse, a host linked with its own static OpenSSL and -rdynamic), as
// hosts do. None of them may bind into the library: the key stays right and every block the
// library frees is still wiped.
#include <gtest/gtest.h>

#include <cstring>

#include "Velmora.h"
#include "support/heap_watch.h"
#include "support/mareth_stub.h"

namespace {
int hostFunctionCalls = 0;
}

// Deliberately wrong: a digest of nothing but zeros, and a wipe that wipes nothing. Exported by
// the program (-rdynamic), so that the dynamic linker would bind the library's use of any of these
// names to them.
extern "C" int SHA256_Init(void* state) {
  ++hostFunctionCalls;
  std::memset(state, 0, 112);
  return 1;
}
extern "C" int SHA256_Update(void*, const void*, std::size_t) {
  ++hostFunctionCalls;
  return 1;
}
extern "C" int SHA256_Final(unsigned char* digest, void*) {
  ++hostFunctionCalls;
  std::memset(digest, 0, 32);
  return 1;
}
extern "C" unsigned char* SHA256(const unsigned char*, std::size_t, unsigned char* digest) {
  ++hostFunctionCalls;
  std::memset(digest, 0, 32);
  return digest;
}
extern "C" int EVP_Digest(const void*, std::size_t, unsigned char* digest, unsigned int* size, const void*, void*) {
  ++hostFunctionCalls;
  std::memset(digest, 0, 32);
  if (size != nullptr) *size = 32;
  return 1;
}
extern "C" void OPENSSL_cleanse(void*, std::size_t) { ++hostFunctionCalls; }

TEST(ForeignSymbols, TheLibraryKeepsItsOwnDigestAndWipe) {
  using velmora::testing::HeapWatch;
  // A row of the whole-format known answers (format-kat.tsv): identifier "d", user text
  // "user@example.org", text D6 0B 1A E3 AF.
  MarethStub_SetIdentifier(u"d");
  const char text[] = "\xd6\x0b\x1a\xe3\xaf";
  char cipher[VELMORA_MAX_DECODE_INPUT + 1] = {};
  char plain[VELMORA_MAX_ENCODE_INPUT + 1] = {};
  int length = 0;
  ASSERT_EQ(KVX_SetUserInfo("first user"), VELMORA_RESULT_OK);
  ASSERT_EQ(KVX_EncodeAESCBC(&length, "builds a key to replace"), VELMORA_RESULT_OK);

  HeapWatch::Reset();
  HeapWatch::CheckWipes(true);
  ASSERT_EQ(KVX_SetUserInfo("user@example.org"), VELMORA_RESULT_OK);
  ASSERT_EQ(KVX_EncodeAESCBC(&length, text), VELMORA_RESULT_OK);
  ASSERT_EQ(KVX_GetEncodedData(cipher), VELMORA_RESULT_OK);
  ASSERT_EQ(KVX_DecodeAESCBC(&length, cipher), VELMORA_RESULT_OK);
  ASSERT_EQ(KVX_GetDecodedData(plain), VELMORA_RESULT_OK);
  HeapWatch::CheckWipes(false);

  EXPECT_STREQ(cipher, "1D8C744CF5E01AD4061A94DC76CDA862");
  EXPECT_STREQ(plain, text);
  EXPECT_EQ(hostFunctionCalls, 0) << "a host function was bound into the library";
  // Only where the library's heap is the program's (the sanitizer builds).
#if !defined(VELMORA_LIBRARY_OWN_HEAP)
  if (HeapWatch::Active()) {
    EXPECT_GT(HeapWatch::Allocations(), 0);
    EXPECT_EQ(HeapWatch::UnwipedFrees(), 0);
  }
#endif
}

// The constant-time check, run under valgrind memcheck (run.sh): the secrets (key, vector and
// plaintext; the key material before the digest) are marked undefined, so memcheck reports any
// branch or memory address that depends on them. What the format makes public (the ciphertext,
// and the plaintext once it has come back out) is marked defined again before it is compared.
// Every block-cipher path this build and CPU have runs: key schedule, CBC encryption, CBC
// decryption; then the codec as a host's text takes it (EncryptText, DecryptText: the AES-NI
// path's armour as each block leaves the cipher, the others' in-place expansion, the decoder's
// search for the text's end); then the key derivation from the material to the round keys; then
// a key a host holds (CipherKey): its creation from a secret user text, its encode, and its
// decode with the strict rule's check of the padding behind the text.
#include <cstdio>
#include <cstring>
#include <string_view>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VELMORA_HAVE_MEMCHECK 1
#endif

#include "context/cipher_key.h"
#include "context/key_derivation.h"
#include "crypto/aes/aes256_cbc.h"
#include "crypto/codec/text_codec.h"

namespace {

constexpr int Skipped = 77;

#if defined(VELMORA_HAVE_MEMCHECK)

void MarkSecret(const void* data, std::size_t size) { VALGRIND_MAKE_MEM_UNDEFINED(data, size); }
void MarkPublic(const void* data, std::size_t size) { VALGRIND_MAKE_MEM_DEFINED(data, size); }

// 31 blocks: full groups and the longest short one of every decryption (four lanes, AES-NI's
// eight, VAES's sixteen blocks and then pairs and a single one). (valgrind runs no VAES code: it
// hides VAES and AVX-512 from the program, which then reports those paths as not on this CPU.)
constexpr std::size_t Size = 31 * velmora::AesBlockBytes;

bool CheckBlockCipher(velmora::aes::Path path) {
  std::uint8_t key[velmora::Aes256KeyBytes], iv[velmora::AesBlockBytes], plain[Size], data[Size];
  for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<std::uint8_t>(37 * i + 1);
  for (std::size_t i = 0; i < sizeof iv; ++i) iv[i] = static_cast<std::uint8_t>(91 * i + 5);
  for (std::size_t i = 0; i < Size; ++i) plain[i] = static_cast<std::uint8_t>(i * i + 3 * i);
  std::memcpy(data, plain, Size);
  MarkSecret(key, sizeof key);
  MarkSecret(iv, sizeof iv);
  MarkSecret(data, Size);

  const velmora::Aes256CbcKey schedule(key, iv);
  velmora::EncryptCbc(path, schedule, data, Size);
  MarkPublic(data, Size);  // the ciphertext
  std::uint8_t cipher[Size];
  std::memcpy(cipher, data, Size);
  velmora::DecryptCbc(path, schedule, data, Size);
  MarkPublic(data, Size);  // compared here only to show the paths really ran
  const bool same = std::memcmp(data, plain, Size) == 0 && std::memcmp(cipher, plain, Size) != 0;
  std::printf("%s: key schedule, CBC encryption and decryption %s\n", velmora::aes::Name(path),
              same ? "ran" : "gave wrong results");
  return same;
}

// The codec on the active path, over a full block and a part block. The decoder's last step, the
// search for the text's end, branches on where the first zero byte is, which is the text's
// length and public; the one suppression in run.sh's public.supp allows exactly that search
// and nothing else.
bool CheckTextCodec() {
  constexpr char plain[] = "a text of some 40 bytes, key unseen!";
  constexpr std::size_t length = sizeof plain - 1;
  std::uint8_t key[velmora::Aes256KeyBytes], iv[velmora::AesBlockBytes];
  for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<std::uint8_t>(53 * i + 7);
  for (std::size_t i = 0; i < sizeof iv; ++i) iv[i] = static_cast<std::uint8_t>(29 * i + 11);
  char text[length];
  std::memcpy(text, plain, length);
  MarkSecret(key, sizeof key);
  MarkSecret(iv, sizeof iv);
  MarkSecret(text, length);

  const velmora::Aes256CbcKey schedule(key, iv);
  std::uint8_t hex[velmora::CiphertextLength(length)];
  velmora::EncryptText(schedule, {text, length}, hex);
  MarkPublic(hex, sizeof hex);  // the ciphertext
  std::uint8_t out[velmora::DecodeBufferLength(sizeof hex)];
  const std::size_t decoded = velmora::DecryptText(schedule, {reinterpret_cast<const char*>(hex), sizeof hex}, out);
  MarkPublic(out, sizeof out);
  const bool same = decoded == length && std::memcmp(out, plain, length) == 0;
  std::printf("%s: EncryptText and DecryptText %s\n", velmora::aes::Name(velmora::aes::Active()),
              same ? "ran" : "gave wrong results");
  return same;
}

bool CheckKeyDerivation() {
  // The digest's first half as text is the key, the next 16 characters the vector.
  std::optional<velmora::Text> madeMaterial = velmora::MakeText("abc");
  if (!madeMaterial) return false;
  velmora::Text& material = *madeMaterial;
  MarkSecret(material.data(), material.size());
  std::optional<velmora::Text> digest = velmora::Sha256Hex(velmora::View(material));
  if (!digest) return false;
  velmora::Text& hex = *digest;
  const velmora::Aes256CbcKey key(hex.data(), hex.data() + 32);
  MarkPublic(hex.data(), hex.size());
  const bool same = velmora::View(hex) == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::printf("key derivation: SHA-256, key text and schedule %s\n", same ? "ran" : "gave a wrong digest");
  return same;
}

// A key's calls on the active path: the user text and the plaintext secret, the ciphertext public;
// whether the decoded stream has this key's padding is the strict decode's answer (a result code)
// and public, the stream's bytes behind the text are not.
bool CheckKey() {
  char user[] = "a user text nobody may learn";
  char text[] = "a text of some 40 bytes, key unseen!";
  const std::size_t length = sizeof text - 1;
  MarkSecret(user, sizeof user - 1);
  MarkSecret(text, length);
  velmora::CipherKey* key = velmora::CipherKey::Create("device-0001", {user, sizeof user - 1});
  if (key == nullptr) return false;
  char hex[velmora::CiphertextLength(length)];
  key->Encode({text, length}, hex);
  MarkPublic(hex, sizeof hex);  // the ciphertext
  std::uint8_t stream[velmora::DecodeBufferLength(sizeof hex)];
  velmora::CipherKey::Decoded decoded = key->Decode({hex, sizeof hex}, stream, true);
  MarkPublic(&decoded, sizeof decoded);
  MarkPublic(stream, sizeof stream);
  MarkPublic(text, length);
  const bool same = decoded.madeByThisKey && decoded.length == length && std::memcmp(stream, text, length) == 0;
  velmora::CipherKey::Destroy(key);
  std::printf("%s: a key's creation, encode and strict decode %s\n", velmora::aes::Name(velmora::aes::Active()),
              same ? "ran" : "gave wrong results");
  return same;
}

#endif

}  // namespace

int main() {
#if defined(VELMORA_HAVE_MEMCHECK)
  if (RUNNING_ON_VALGRIND == 0) {
    std::printf("not running under valgrind: skipped\n");
    return Skipped;
  }
  bool good = true;
  for (const auto path : velmora::aes::Paths.All()) {
    // The schedule is made by the selected path, as the codec's keys are.
    if (!velmora::aes::Select(path)) {
      std::printf("%s: not in this build or on this CPU\n", velmora::aes::Name(path));
      continue;
    }
    good = CheckBlockCipher(path) && good;
    good = CheckTextCodec() && good;
    good = CheckKeyDerivation() && good;
    good = CheckKey() && good;
  }
  return good ? 0 : 1;
#else
  std::printf("valgrind/memcheck.h is missing: skipped\n");
  return Skipped;
#endif
}

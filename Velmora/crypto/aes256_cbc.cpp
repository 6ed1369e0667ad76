// Key set-up for AES-256-CBC and the one place that decides which block cipher runs.
#include "crypto/aes256_cbc.h"

#include <cstring>

#include "crypto/aes_cipher.h"
#include "crypto/cpu_features.h"
#include "crypto/hex_armour.h"
#include "crypto/aes_ni.h"
#include "crypto/aes_portable.h"
#include "crypto/aes_ssse3.h"
#include "crypto/secure_bytes.h"

namespace velmora {
namespace {

// Runs down from the quickest path to the one that needs no CPU feature, so it always has an
// answer. Reference is never returned; only SelectAesImplementation or an explicit argument can
// bring it in.
AesImplementation Fastest() noexcept {
  if (aes_ni::Supported()) return AesImplementation::AesNi;
  return aes_ssse3::Supported() ? AesImplementation::Ssse3 : AesImplementation::Portable;
}

// constinit forces this to be initialized at compile time, so code running during another file's
// static initialization cannot see it unconstructed.
constinit cpu::PathChoice<AesImplementation, Fastest> active;

// chain holds the previous ciphertext block, at first the vector. The loop works in whole blocks:
// a size of 0 touches nothing, but 24 would process 32 bytes, hence the multiple-of-16 rule.
void ReferenceEncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const AesCipher cipher;
  std::uint8_t chain[AesBlockBytes];
  std::memcpy(chain, key.iv, sizeof chain);
  for (std::size_t offset = 0; offset < size; offset += AesBlockBytes) {
    XorBytes(chain, data + offset, chain, AesBlockBytes);
    cipher.EncryptBlock(chain, data + offset, key.encryptRounds);
    std::memcpy(chain, data + offset, sizeof chain);
  }
}

void ReferenceDecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const AesCipher cipher;
  std::uint8_t chain[AesBlockBytes], cipherBlock[AesBlockBytes];
  std::memcpy(chain, key.iv, sizeof chain);
  for (std::size_t offset = 0; offset < size; offset += AesBlockBytes) {
    // The output overwrites the input, so the ciphertext is saved first; the next block needs it
    // as its chain.
    std::memcpy(cipherBlock, data + offset, sizeof cipherBlock);
    // This engine takes the forward schedule for decryption too; decryptRounds serves only the
    // equivalent inverse cipher.
    cipher.DecryptBlock(cipherBlock, data + offset, key.encryptRounds);
    XorBytes(data + offset, chain, data + offset, AesBlockBytes);
    std::memcpy(chain, cipherBlock, sizeof chain);
  }
}

}  // namespace

// The reference engine is handed key.encryptRounds directly, so its schedule must be exactly as
// long: 16 * 15 = 240 bytes.
static_assert(AesCipher().RoundKeyBytes() == Aes256RoundKeyBytes);

// Fills both schedules whatever the direction of use. Since the bytes do not depend on the path, a
// key stays usable after SelectAesImplementation changes the choice.
Aes256CbcKey::Aes256CbcKey(const std::uint8_t* key, const std::uint8_t* vector) {
  // Both schedules give the same bytes; AES-NI's is the faster where the CPU has it.
  if (ActiveAesImplementation() == AesImplementation::AesNi) {
    aes_ni::ExpandKey(key, encryptRounds, decryptRounds);
  } else {
    aes_portable::ExpandKey(key, encryptRounds, decryptRounds);
  }
  // The parameter is called vector so that iv means the 16-byte member here; a parameter named iv
  // would make sizeof give a pointer's size.
  std::memcpy(iv, vector, sizeof iv);
}

Aes256CbcKey::~Aes256CbcKey() { Wipe(this, sizeof *this); }

bool IsAvailable(AesImplementation implementation) noexcept {
  switch (implementation) {
    case AesImplementation::Reference:
    case AesImplementation::Portable: return true;
    case AesImplementation::Ssse3: return aes_ssse3::Supported();
    case AesImplementation::AesNi: return aes_ni::Supported();
  }
  // Reached only by a value outside the enumerators.
  return false;
}

AesImplementation ActiveAesImplementation() noexcept { return active.Get(); }

bool SelectAesImplementation(AesImplementation implementation) noexcept {
  // Tested before the change, so a refusal leaves the current choice in place.
  if (!IsAvailable(implementation)) return false;
  active.Set(implementation);
  return true;
}

const char* Name(AesImplementation implementation) noexcept {
  switch (implementation) {
    case AesImplementation::Reference: return "reference";
    case AesImplementation::Portable: return "portable";
    case AesImplementation::Ssse3: return "ssse3";
    case AesImplementation::AesNi: return "aes-ni";
  }
  return "unknown";
}

// Does not check availability itself: the caller must name an implementation for which IsAvailable
// is true. A value outside the enumerators leaves data as it was.
void EncryptCbc(AesImplementation implementation, const Aes256CbcKey& key, std::uint8_t* data,
                std::size_t size) noexcept {
  switch (implementation) {
    case AesImplementation::Reference: return ReferenceEncryptCbc(key, data, size);
    case AesImplementation::Portable: return aes_portable::EncryptCbc(key, data, size);
    case AesImplementation::Ssse3: return aes_ssse3::EncryptCbc(key, data, size);
    case AesImplementation::AesNi: return aes_ni::EncryptCbc(key, data, size);
  }
}

void DecryptCbc(AesImplementation implementation, const Aes256CbcKey& key, std::uint8_t* data,
                std::size_t size) noexcept {
  switch (implementation) {
    case AesImplementation::Reference: return ReferenceDecryptCbc(key, data, size);
    case AesImplementation::Portable: return aes_portable::DecryptCbc(key, data, size);
    case AesImplementation::Ssse3: return aes_ssse3::DecryptCbc(key, data, size);
    case AesImplementation::AesNi: return aes_ni::DecryptCbc(key, data, size);
  }
}

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  EncryptCbc(ActiveAesImplementation(), key, data, size);
}

void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  DecryptCbc(ActiveAesImplementation(), key, data, size);
}

void EncryptCbcToHex(AesImplementation implementation, const Aes256CbcKey& key, const std::uint8_t* text,
                     std::size_t size, std::size_t padded, char* hex) noexcept {
  if (implementation == AesImplementation::AesNi) return aes_ni::EncryptCbcToHex(key, text, size, padded, hex);
  // With size 20 and padded 32, hex has 64 characters and the blocks lie at 32 to 63: text up to
  // 51, zeros after. Digits of byte i go to 2i and 2i + 1 while its source is at 32 + i, so
  // expansion from the front never overwrites a byte still to be read; the last one writes 62 and
  // 63 from 63.
  auto* blocks = reinterpret_cast<std::uint8_t*>(hex) + padded;
  std::memcpy(blocks, text, size);
  // size must not exceed padded, or this unsigned difference wraps to a huge length.
  std::memset(blocks + size, 0, padded - size);
  EncryptCbc(implementation, key, blocks, padded);
  WriteHex(blocks, padded, hex);
}

void EncryptCbcToHex(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                     char* hex) noexcept {
  EncryptCbcToHex(ActiveAesImplementation(), key, text, size, padded, hex);
}

}  // namespace velmora

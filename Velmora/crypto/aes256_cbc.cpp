// Key set-up for AES-256-CBC and the one place that decides which block cipher runs.
#include "crypto/aes256_cbc.h"

#include <atomic>
#include <cstring>

#include "crypto/aes_cipher.h"
#include "crypto/aes_ni.h"
#include "crypto/aes_portable.h"
#include "crypto/secure_bytes.h"

namespace velmora {
namespace {

AesImplementation Fastest() noexcept {
  return aes_ni::Supported() ? AesImplementation::AesNi : AesImplementation::Portable;
}

std::atomic<AesImplementation>& Active() noexcept {
  static std::atomic<AesImplementation> active{Fastest()};
  return active;
}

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
    std::memcpy(cipherBlock, data + offset, sizeof cipherBlock);
    cipher.DecryptBlock(cipherBlock, data + offset, key.encryptRounds);
    XorBytes(data + offset, chain, data + offset, AesBlockBytes);
    std::memcpy(chain, cipherBlock, sizeof chain);
  }
}

}  // namespace

static_assert(AesCipher().RoundKeyBytes() == Aes256RoundKeyBytes);

Aes256CbcKey::Aes256CbcKey(const std::uint8_t* key, const std::uint8_t* vector) {
  const AesCipher cipher;
  cipher.KeyExpansion(key, encryptRounds);
  std::memcpy(iv, vector, sizeof iv);
  // The equivalent inverse cipher runs the rounds backwards with InvMixColumns applied to the
  // inner round keys, which lets the fast paths fold InvMixColumns into their tables.
  constexpr int Rounds = Aes256Rounds;
  for (int round = 0; round <= Rounds; ++round) {
    const std::uint8_t* source = encryptRounds + 16 * (Rounds - round);
    std::uint8_t* target = decryptRounds + 16 * round;
    if (round == 0 || round == Rounds) {
      std::memcpy(target, source, 16);
      continue;
    }
    AesCipher::State state{};
    for (int k = 0; k < 16; ++k) state[k % 4][k / 4] = source[k];
    cipher.InvMixColumns(state);
    for (int k = 0; k < 16; ++k) target[k] = state[k % 4][k / 4];
    Wipe(&state, sizeof state);
  }
}

Aes256CbcKey::~Aes256CbcKey() { Wipe(this, sizeof *this); }

bool IsAvailable(AesImplementation implementation) noexcept {
  return implementation != AesImplementation::AesNi || aes_ni::Supported();
}

AesImplementation ActiveAesImplementation() noexcept { return Active().load(std::memory_order_relaxed); }

bool SelectAesImplementation(AesImplementation implementation) noexcept {
  if (!IsAvailable(implementation)) return false;
  Active().store(implementation, std::memory_order_relaxed);
  return true;
}

const char* Name(AesImplementation implementation) noexcept {
  switch (implementation) {
    case AesImplementation::Reference: return "reference";
    case AesImplementation::Portable: return "portable";
    case AesImplementation::AesNi: return "aes-ni";
  }
  return "unknown";
}

void EncryptCbc(AesImplementation implementation, const Aes256CbcKey& key, std::uint8_t* data,
                std::size_t size) noexcept {
  switch (implementation) {
    case AesImplementation::Reference: return ReferenceEncryptCbc(key, data, size);
    case AesImplementation::Portable: return aes_portable::EncryptCbc(key, data, size);
    case AesImplementation::AesNi: return aes_ni::EncryptCbc(key, data, size);
  }
}

void DecryptCbc(AesImplementation implementation, const Aes256CbcKey& key, std::uint8_t* data,
                std::size_t size) noexcept {
  switch (implementation) {
    case AesImplementation::Reference: return ReferenceDecryptCbc(key, data, size);
    case AesImplementation::Portable: return aes_portable::DecryptCbc(key, data, size);
    case AesImplementation::AesNi: return aes_ni::DecryptCbc(key, data, size);
  }
}

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  EncryptCbc(ActiveAesImplementation(), key, data, size);
}

void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  DecryptCbc(ActiveAesImplementation(), key, data, size);
}

}  // namespace velmora

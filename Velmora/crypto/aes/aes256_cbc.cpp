// Key set-up for AES-256-CBC and the one place that decides which engine runs.
#include "crypto/aes/aes256_cbc.h"

#include <cstring>

#include "crypto/aes/aes_bitsliced.h"
#include "crypto/aes/aes_ni.h"
#include "crypto/aes/aes_ssse3.h"
#include "crypto/hex_armour.h"
#include "crypto/secure_bytes.h"

namespace velmora {
namespace aes {
namespace {

// Whether this build carries the engine at all (the VELMORA_AESNI and VELMORA_SSSE3 options).
#if defined(VELMORA_X86) && defined(VELMORA_HAVE_AESNI)
constexpr bool AesNiBuilt = true;
#else
constexpr bool AesNiBuilt = false;
#endif
#if defined(VELMORA_X86) && defined(VELMORA_HAVE_SSSE3)
constexpr bool Ssse3Built = true;
#else
constexpr bool Ssse3Built = false;
#endif

constinit cpu::PathChoice<Path, Fastest> active;

}  // namespace

bool IsAvailable(Path path, const cpu::Features& features) noexcept {
  switch (path) {
    case Path::Bitsliced: return true;
    case Path::Ssse3: return Ssse3Built && features.ssse3;
    case Path::AesNi: return AesNiBuilt && features.aesNi;
  }
  return false;
}

bool IsAvailable(Path path) noexcept { return IsAvailable(path, cpu::Probe()); }

Path Fastest(const cpu::Features& features) noexcept {
  if (IsAvailable(Path::AesNi, features)) return Path::AesNi;
  return IsAvailable(Path::Ssse3, features) ? Path::Ssse3 : Fallback;
}

Path Active() noexcept { return active.Get(); }

bool Select(Path path) noexcept {
  if (!IsAvailable(path)) return false;
  active.Set(path);
  return true;
}

const char* Name(Path path) noexcept {
  switch (path) {
    case Path::Bitsliced: return "bitsliced";
    case Path::Ssse3: return "ssse3";
    case Path::AesNi: return "aes-ni";
  }
  return "unknown";
}

}  // namespace aes

Aes256CbcKey::Aes256CbcKey(const std::uint8_t* key, const std::uint8_t* vector) {
  // Both schedules give the same bytes; AES-NI's is the faster where the CPU has it.
  if (aes::Active() == aes::Path::AesNi) {
    aes_ni::ExpandKey(key, encryptRounds, decryptRounds);
  } else {
    aes_bitsliced::ExpandKey(key, encryptRounds, decryptRounds);
  }
  std::memcpy(iv, vector, sizeof iv);
}

Aes256CbcKey::~Aes256CbcKey() { Wipe(this, sizeof *this); }

void EncryptCbc(aes::Path path, const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  switch (path) {
    case aes::Path::Bitsliced: return aes_bitsliced::EncryptCbc(key, data, size);
    case aes::Path::Ssse3: return aes_ssse3::EncryptCbc(key, data, size);
    case aes::Path::AesNi: return aes_ni::EncryptCbc(key, data, size);
  }
}

void DecryptCbc(aes::Path path, const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  switch (path) {
    case aes::Path::Bitsliced: return aes_bitsliced::DecryptCbc(key, data, size);
    case aes::Path::Ssse3: return aes_ssse3::DecryptCbc(key, data, size);
    case aes::Path::AesNi: return aes_ni::DecryptCbc(key, data, size);
  }
}

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  EncryptCbc(aes::Active(), key, data, size);
}

void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  DecryptCbc(aes::Active(), key, data, size);
}

void EncryptCbcToHex(aes::Path path, const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size,
                     std::size_t padded, char* hex) noexcept {
  if (path == aes::Path::AesNi) return aes_ni::EncryptCbcToHex(key, text, size, padded, hex);
  auto* blocks = reinterpret_cast<std::uint8_t*>(hex) + padded;
  std::memcpy(blocks, text, size);
  std::memset(blocks + size, 0, padded - size);
  EncryptCbc(path, key, blocks, padded);
  WriteHex(blocks, padded, hex);
}

void EncryptCbcToHex(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                     char* hex) noexcept {
  EncryptCbcToHex(aes::Active(), key, text, size, padded, hex);
}

}  // namespace velmora

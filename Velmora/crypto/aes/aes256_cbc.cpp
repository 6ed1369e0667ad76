// Key set-up for AES-256-CBC and the table of its engines.
#include "crypto/aes/aes256_cbc.h"

#include <cstring>

#include "crypto/aes/aes_bitsliced.h"
#include "crypto/aes/aes_ni.h"
#include "crypto/aes/aes_ssse3.h"
#include "crypto/aes/aes_vaes.h"
#include "crypto/codec/hex_armour.h"
#include "crypto/runtime/secure_bytes.h"

namespace velmora {
namespace {

// Whether this build carries the engine at all (the VELMORA_AESNI and VELMORA_SSSE3 options).
#if defined(VELMORA_X86) && defined(VELMORA_HAVE_AESNI)
constexpr bool AesNiBuilt = true;
#else
constexpr bool AesNiBuilt = false;
#endif
// The 512-bit VAES code needs the 32 vector registers of 64-bit code.
#if defined(VELMORA_X86) && defined(VELMORA_HAVE_AESNI) && defined(__x86_64__)
constexpr bool Vaes512Built = true;
#else
constexpr bool Vaes512Built = false;
#endif
#if defined(VELMORA_X86) && defined(VELMORA_HAVE_SSSE3)
constexpr bool Ssse3Built = true;
#else
constexpr bool Ssse3Built = false;
#endif

// The engines without an armouring encryption of their own encrypt in the second half of hex
// and expand in place.
template <void (*Encrypt)(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept>
void EncryptThenArmour(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                       char* hex) noexcept {
  auto* blocks = reinterpret_cast<std::uint8_t*>(hex) + padded;
  std::memcpy(blocks, text, size);
  std::memset(blocks + size, 0, padded - size);
  Encrypt(key, blocks, padded);
  WriteHex(blocks, padded, hex);
}

// The SSSE3 engine takes the bitsliced schedule; AES-NI's own is the faster where it runs. The
// VAES rows differ from the AES-NI one in decryption alone: CBC encryption is one chain of
// blocks, which wider registers do not shorten, so they keep AES-NI's schedule and encryption.
constexpr cpu::PathRow<aes::Engine> Rows[] = {
    {"bitsliced",
     {},
     true,
     {aes_bitsliced::ExpandKey, aes_bitsliced::EncryptCbc, aes_bitsliced::DecryptCbc,
      EncryptThenArmour<aes_bitsliced::EncryptCbc>}},
    {"ssse3",
     {.ssse3 = true},
     Ssse3Built,
     {aes_bitsliced::ExpandKey, aes_ssse3::EncryptCbc, aes_ssse3::DecryptCbc,
      EncryptThenArmour<aes_ssse3::EncryptCbc>}},
    {"aes-ni",
     {.aesNi = true},
     AesNiBuilt,
     {aes_ni::ExpandKey, aes_ni::EncryptCbc, aes_ni::DecryptCbc, aes_ni::EncryptCbcToHex}},
    {"vaes",
     {.aesNi = true, .avx2 = true, .vaes = true},
     AesNiBuilt,
     {aes_ni::ExpandKey, aes_ni::EncryptCbc, aes_vaes::DecryptCbc, aes_ni::EncryptCbcToHex}},
    {"vaes-512",
     {.aesNi = true, .avx2 = true, .vaes = true, .avx512f = true, .avx512vl = true},
     Vaes512Built,
     {aes_ni::ExpandKey, aes_ni::EncryptCbc, aes_vaes::DecryptCbc512, aes_ni::EncryptCbcToHex}},
};
static_assert(cpu::WellFormed(Rows) && cpu::RowIs(Rows, aes::Path::Ssse3, "ssse3") &&
              cpu::RowIs(Rows, aes::Path::AesNi, "aes-ni") && cpu::RowIs(Rows, aes::Path::Vaes, "vaes") &&
              cpu::RowIs(Rows, aes::Path::Vaes512, "vaes-512"));

}  // namespace

constinit cpu::PathFamily<aes::Path, aes::Engine> aes::Paths(Rows);

Aes256CbcKey::Aes256CbcKey(const std::uint8_t* key, const std::uint8_t* vector) {
  aes::Paths.ActiveFunctions().expandKey(key, encryptRounds, decryptRounds);
  std::memcpy(iv, vector, sizeof iv);
}

Aes256CbcKey::~Aes256CbcKey() { Wipe(this, sizeof *this); }

void EncryptCbc(aes::Path path, const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  aes::Paths.FunctionsOf(path).encryptCbc(key, data, size);
}

void DecryptCbc(aes::Path path, const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  aes::Paths.FunctionsOf(path).decryptCbc(key, data, size);
}

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  aes::Paths.ActiveFunctions().encryptCbc(key, data, size);
}

void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  aes::Paths.ActiveFunctions().decryptCbc(key, data, size);
}

void EncryptCbcToHex(aes::Path path, const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size,
                     std::size_t padded, char* hex) noexcept {
  aes::Paths.FunctionsOf(path).encryptCbcToHex(key, text, size, padded, hex);
}

void EncryptCbcToHex(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                     char* hex) noexcept {
  aes::Paths.ActiveFunctions().encryptCbcToHex(key, text, size, padded, hex);
}

}  // namespace velmora

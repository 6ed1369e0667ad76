// AES-256 in CBC mode as the codec runs it, and the table of its engines: the bitsliced one for
// any CPU and, where the CPU has them, SSSE3 vector permutes, AES-NI and VAES decryption (256-
// and 512-bit), all constant time. Every path gives the same bytes. (The table-driven reference engine the tests check
// them against, aes_reference, is no path: it is not in what ships.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/runtime/path_table.h"

namespace velmora {

inline constexpr std::size_t AesBlockBytes = 16;
inline constexpr std::size_t Aes256KeyBytes = 32;
inline constexpr int Aes256Rounds = 14;
// The schedule: one 16-byte round key before the first round and one after each.
inline constexpr int Aes256RoundKeys = Aes256Rounds + 1;
inline constexpr std::size_t Aes256RoundKeyBytes = AesBlockBytes * Aes256RoundKeys;

// The expanded key and vector of one derived key, computed once and wiped on destruction.
// decryptRounds is the schedule of the equivalent inverse cipher, in the order it is used. The
// constructor expands the key with the active path's constant-time schedule.
struct Aes256CbcKey {
  alignas(16) std::uint8_t encryptRounds[Aes256RoundKeyBytes] = {};
  alignas(16) std::uint8_t decryptRounds[Aes256RoundKeyBytes] = {};
  std::uint8_t iv[AesBlockBytes] = {};

  Aes256CbcKey() = default;
  Aes256CbcKey(const std::uint8_t* key, const std::uint8_t* iv);
  Aes256CbcKey(const Aes256CbcKey& other) = default;
  Aes256CbcKey& operator=(const Aes256CbcKey& other) = default;
  ~Aes256CbcKey();
};

namespace aes {

// The engines, each in its own file (aes_bitsliced, aes_ssse3, aes_ni, aes_vaes): the rows of
// Paths, from the fallback, which runs anywhere, to the fastest (aes256_cbc.cpp). The enumerators name the
// rows code refers to; a path nothing names needs none.
enum class Path : unsigned char { Bitsliced, Ssse3, AesNi, Vaes, Vaes512 };
inline constexpr Path Fallback = Path::Bitsliced;

// What each path does. Every schedule gives the same bytes, so a key expanded by one path may
// be used by any other.
struct Engine {
  void (*expandKey)(const std::uint8_t* key, std::uint8_t* encryptRounds, std::uint8_t* decryptRounds) noexcept;
  void (*encryptCbc)(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
  void (*decryptCbc)(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
  void (*encryptCbcToHex)(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                          char* hex) noexcept;
};

extern cpu::PathFamily<Path, Engine> Paths;
inline auto& FamilyOf(Path) noexcept { return Paths; }
inline Path Active() noexcept { return Paths.Active(); }
using cpu::IsAvailable, cpu::Name, cpu::Select;

}  // namespace aes

// In-place CBC over size bytes, a multiple of 16, starting from the key's vector.
void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void EncryptCbc(aes::Path path, const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(aes::Path path, const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;

// CBC over the size bytes of text followed by zero bytes up to padded (a multiple of 16, more
// than size - 16), written as 2 * padded upper-case hex digits into hex, which must not overlap
// text. The AES-NI and VAES paths armour each block as it leaves the cipher; the others encrypt
// in the second half of hex and expand in place.
void EncryptCbcToHex(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                     char* hex) noexcept;
void EncryptCbcToHex(aes::Path path, const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size,
                     std::size_t padded, char* hex) noexcept;

}  // namespace velmora

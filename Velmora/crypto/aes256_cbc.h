// AES-256 in CBC mode as the codec runs it, with a choice of block-cipher implementation: the
// reference engine (tests only: it looks up tables with secret bytes), the bitsliced portable
// one and, where the CPU has them, SSSE3 vector permutes and AES-NI, all three constant time.
// The choice is made in one place (ActiveAesImplementation); every path gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

enum class AesImplementation { Reference, Portable, Ssse3, AesNi };

inline constexpr std::size_t AesBlockBytes = 16;
inline constexpr std::size_t Aes256KeyBytes = 32;
inline constexpr int Aes256Rounds = 14;
// The schedule: one 16-byte round key before the first round and one after each.
inline constexpr int Aes256RoundKeys = Aes256Rounds + 1;
inline constexpr std::size_t Aes256RoundKeyBytes = AesBlockBytes * Aes256RoundKeys;

// The expanded key and vector of one derived key, computed once and wiped on destruction.
// decryptRounds is the schedule of the equivalent inverse cipher, in the order it is used. The
// constructor expands the key with the active implementation's constant-time schedule.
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

bool IsAvailable(AesImplementation implementation) noexcept;
// The implementation the codec uses: AES-NI where available, else SSSE3, else the bitsliced code.
AesImplementation ActiveAesImplementation() noexcept;
// For tests and benchmarks; refuses (returns false) an implementation this CPU or build lacks.
bool SelectAesImplementation(AesImplementation implementation) noexcept;
const char* Name(AesImplementation implementation) noexcept;

// In-place CBC over size bytes, a multiple of 16, starting from the key's vector.
void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept;
void EncryptCbc(AesImplementation implementation, const Aes256CbcKey& key, std::uint8_t* data,
                std::size_t size) noexcept;
void DecryptCbc(AesImplementation implementation, const Aes256CbcKey& key, std::uint8_t* data,
                std::size_t size) noexcept;

// CBC over the size bytes of text followed by zero bytes up to padded (a multiple of 16, more
// than size - 16), written as 2 * padded upper-case hex digits into hex, which must not overlap
// text. The AES-NI path armours each block as it leaves the cipher; the others encrypt in the
// second half of hex and expand in place.
void EncryptCbcToHex(const Aes256CbcKey& key, const std::uint8_t* text, std::size_t size, std::size_t padded,
                     char* hex) noexcept;
void EncryptCbcToHex(AesImplementation implementation, const Aes256CbcKey& key, const std::uint8_t* text,
                     std::size_t size, std::size_t padded, char* hex) noexcept;

}  // namespace velmora

// AES-256 in CBC mode as the codec runs it, with a choice of block-cipher implementation:
// the reference engine, a table-driven portable one and, where the CPU has it, AES-NI. The
// choice is made in one place (ActiveAesImplementation); every path gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

enum class AesImplementation { Reference, Portable, AesNi };

inline constexpr std::size_t AesBlockBytes = 16;
inline constexpr int Aes256Rounds = 14;
// The schedule: one 16-byte round key before the first round and one after each.
inline constexpr int Aes256RoundKeys = Aes256Rounds + 1;
inline constexpr std::size_t Aes256RoundKeyBytes = AesBlockBytes * Aes256RoundKeys;

// The expanded key and vector of one derived key, computed once and wiped on destruction.
// decryptRounds is the schedule of the equivalent inverse cipher, in the order it is used.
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
// The implementation the codec uses: AES-NI where available, else the portable tables.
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

}  // namespace velmora

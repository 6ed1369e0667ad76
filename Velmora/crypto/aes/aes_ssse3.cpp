// AES-256 CBC by vector permutes (after Hamburg, "Accelerating AES with Vector Permute
// Instructions", CHES 2009): SSSE3's byte shuffle looks up all sixteen bytes of a block in a
// sixteen-entry table at once, in constant time, so the S-box is computed through inversion in
// GF(2^8) written over GF(2^4), nibble by nibble. Between rounds the state is kept in that tower
// field's basis; the round keys are carried into it on the way in.
#include "crypto/aes/aes_ssse3.h"

#include <array>
#include <utility>

#include "crypto/aes/aes_tables.h"
#include "crypto/runtime/secure_bytes.h"

#include "crypto/runtime/cpu_features.h"

#if defined(VELMORA_X86) && defined(VELMORA_HAVE_SSSE3)
#define VELMORA_AES_SSSE3 1
#include <tmmintrin.h>
#endif

namespace velmora::aes_ssse3 {

#if defined(VELMORA_AES_SSSE3)

namespace {

// ---- The tables, derived at compile time and checked against the S-boxes -------------------

struct alignas(16) Nibbles {
  std::uint8_t entry[16];
};

// GF(2^4) modulo z^4 + z + 1.
constexpr std::uint8_t Multiply16(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  for (int bit = 0; bit < 4; ++bit) {
    if ((b >> bit) & 1) product ^= a;
    a = static_cast<std::uint8_t>((a << 1) ^ ((a & 8) ? 0x13 : 0));
  }
  return static_cast<std::uint8_t>(product & 15);
}

constexpr std::uint8_t Inverse16(std::uint8_t a) {
  for (std::uint8_t b = 1; b < 16; ++b) {
    if (Multiply16(a, b) == 1) return b;
  }
  return 0;
}

// GF(2^8) as GF(2^4)[t] / (t^2 + c t + c): a byte is i t + k with i its high nibble. c is the
// first value that makes the polynomial irreducible. With the norm of i t + k equal to
// c (i^2 + i k) + k^2, the two nibbles io and jo computed in InverseNibbles below satisfy
// 1/io = (c i + k) / norm and 1/jo = (c i + (1 + c) k) / norm, from which the inverse's two
// coordinates follow linearly; the output tables carry that step.
constexpr std::uint8_t FindTowerConstant() {
  for (std::uint8_t c = 1; c < 16; ++c) {
    bool hasRoot = false;
    for (std::uint8_t r = 0; r < 16; ++r) {
      if ((Multiply16(r, r) ^ Multiply16(c, r) ^ c) == 0) hasRoot = true;
    }
    if (!hasRoot) return c;
  }
  return 0;
}
constexpr std::uint8_t C = FindTowerConstant();
static_assert(C != 0);

constexpr std::uint8_t TowerMultiply(std::uint8_t x, std::uint8_t y) {
  const std::uint8_t i = x >> 4, k = x & 15, j = y >> 4, l = y & 15;
  const std::uint8_t ij = Multiply16(i, j);
  const std::uint8_t high = Multiply16(C, ij) ^ Multiply16(i, l) ^ Multiply16(j, k);
  const std::uint8_t low = Multiply16(C, ij) ^ Multiply16(k, l);
  return static_cast<std::uint8_t>((high << 4) | low);
}

// A root of the AES polynomial x^8 + x^4 + x^3 + x + 1 in the tower field; sending x to it is
// a field isomorphism, ToTower, from the AES field.
constexpr std::uint8_t FindRoot() {
  for (int b = 2; b < 256; ++b) {
    std::uint8_t power[9] = {1};
    for (int e = 1; e <= 8; ++e) power[e] = TowerMultiply(power[e - 1], static_cast<std::uint8_t>(b));
    if ((power[8] ^ power[4] ^ power[3] ^ power[1] ^ power[0]) == 0) return static_cast<std::uint8_t>(b);
  }
  return 0;
}
constexpr std::uint8_t Root = FindRoot();
static_assert(Root != 0);

// Tabulated once, so that checking every table below stays within the compilers' limits on
// compile-time evaluation.
constexpr std::array<std::uint8_t, 256> MakeToTower() {
  std::uint8_t powers[8] = {1};
  for (int bit = 1; bit < 8; ++bit) powers[bit] = TowerMultiply(powers[bit - 1], Root);
  std::array<std::uint8_t, 256> table{};
  for (int x = 0; x < 256; ++x) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((x >> bit) & 1) table[x] ^= powers[bit];
    }
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> ToTowerTable = MakeToTower();
constexpr std::uint8_t ToTower(std::uint8_t x) { return ToTowerTable[x]; }

constexpr std::array<std::uint8_t, 256> MakeFromTower() {
  std::array<std::uint8_t, 256> back{};
  for (int x = 0; x < 256; ++x) back[ToTower(static_cast<std::uint8_t>(x))] = static_cast<std::uint8_t>(x);
  return back;
}
constexpr std::array<std::uint8_t, 256> FromTowerTable = MakeFromTower();
constexpr std::uint8_t FromTower(std::uint8_t x) { return FromTowerTable[x]; }

using aes_tables::Affine;
using aes_tables::AffineConstant;
using aes_tables::InverseAffine;

// The decryption state's basis: the tower field after undoing the affine map's linear part.
constexpr std::uint8_t ToDecryptBasis(std::uint8_t y) { return ToTower(InverseAffine(y)); }

// Entry 0 of the inversion tables stands for infinity: its high bit survives XOR with any
// nibble, and a shuffle by an index with the high bit set gives 0, that is 1/infinity.
constexpr std::uint8_t Infinity = 0x80;

constexpr Nibbles MakeInverseTable(std::uint8_t numerator) {
  Nibbles table{};
  table.entry[0] = Infinity;
  for (std::uint8_t n = 1; n < 16; ++n) table.entry[n] = Multiply16(numerator, Inverse16(n));
  return table;
}
constexpr Nibbles InverseTable = MakeInverseTable(1);   // 1/n
constexpr Nibbles InverseCTable = MakeInverseTable(C);  // c/n

constexpr std::uint8_t Shuffle(const Nibbles& table, std::uint8_t index) {
  return (index & 0x80) != 0 ? 0 : table.entry[index & 15];
}

// The nibbles io and jo of the inverse of w, as the vector code computes them.
constexpr std::pair<std::uint8_t, std::uint8_t> InverseNibbles(std::uint8_t w) {
  const std::uint8_t i = w >> 4, k = w & 15, j = i ^ k;
  const std::uint8_t ck = Shuffle(InverseCTable, k);
  const std::uint8_t ick = Shuffle(InverseTable, i) ^ ck, jck = Shuffle(InverseTable, j) ^ ck;
  return {static_cast<std::uint8_t>(Shuffle(InverseTable, ick) ^ j),
          static_cast<std::uint8_t>(Shuffle(InverseTable, jck) ^ i)};
}

// What io = n and jo = n each contribute to the inverse, as a tower element:
// 1/io gives the low coordinate and (1/jo + (1 + c)/io) / c^2 the high one.
constexpr std::uint8_t FromIo(std::uint8_t n) {
  if (n == 0) return 0;
  const std::uint8_t overCSquared = Inverse16(Multiply16(C, C));
  const std::uint8_t high = Multiply16(Multiply16(1 ^ C, overCSquared), Inverse16(n));
  return static_cast<std::uint8_t>((high << 4) | Inverse16(n));
}
constexpr std::uint8_t FromJo(std::uint8_t n) {
  if (n == 0) return 0;
  return static_cast<std::uint8_t>(Multiply16(Inverse16(Multiply16(C, C)), Inverse16(n)) << 4);
}

// An output table pair: a linear map of the inverse, looked up by io and by jo.
struct OutputPair {
  Nibbles io, jo;
};

template <typename Map>
constexpr OutputPair MakeOutput(Map map) {
  OutputPair pair{};
  for (std::uint8_t n = 0; n < 16; ++n) {
    pair.io.entry[n] = map(FromIo(n));
    pair.jo.entry[n] = map(FromJo(n));
  }
  return pair;
}

constexpr std::uint8_t Lookup(const OutputPair& pair, std::uint8_t w) {
  const auto [io, jo] = InverseNibbles(w);
  return static_cast<std::uint8_t>(Shuffle(pair.io, io) ^ Shuffle(pair.jo, jo));
}

// A linear map as two nibble tables, for the input and the round keys.
struct LinearPair {
  Nibbles low, high;
};

template <typename Map>
constexpr LinearPair MakeLinear(Map map) {
  LinearPair pair{};
  for (std::uint8_t n = 0; n < 16; ++n) {
    pair.low.entry[n] = map(n);
    pair.high.entry[n] = map(static_cast<std::uint8_t>(n << 4));
  }
  return pair;
}

// Encryption: S-box outputs without the affine constant (it is folded into the round keys, as
// MixColumns maps a column of four equal bytes to itself), in the tower basis, once and doubled,
// and for the last round in the AES basis.
constexpr std::uint8_t Two = ToTower(2);
constexpr OutputPair SubBytesOut = MakeOutput([](std::uint8_t v) { return ToTower(Affine(FromTower(v))); });
constexpr OutputPair SubBytesTwiceOut =
    MakeOutput([](std::uint8_t v) { return TowerMultiply(Two, ToTower(Affine(FromTower(v)))); });
constexpr OutputPair SubBytesLastOut = MakeOutput([](std::uint8_t v) { return Affine(FromTower(v)); });
constexpr LinearPair EncryptInput = MakeLinear([](std::uint8_t x) { return ToTower(x); });

// Decryption: the inverse S-box's outputs times each InvMixColumns coefficient, in the
// decryption basis, and for the last round in the AES basis.
template <int Factor>
constexpr std::uint8_t InverseTimes(std::uint8_t v) {
  return ToDecryptBasis(FromTower(TowerMultiply(ToTower(Factor), v)));
}
constexpr OutputPair InverseOut14 = MakeOutput(InverseTimes<14>);
constexpr OutputPair InverseOut11 = MakeOutput(InverseTimes<11>);
constexpr OutputPair InverseOut13 = MakeOutput(InverseTimes<13>);
constexpr OutputPair InverseOut9 = MakeOutput(InverseTimes<9>);
constexpr OutputPair InverseLastOut = MakeOutput([](std::uint8_t v) { return FromTower(v); });
constexpr LinearPair DecryptInput = MakeLinear(ToDecryptBasis);

constexpr bool CheckEncryptTables() {
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<std::uint8_t>(x);
    const std::uint8_t s = aes_tables::Sbox[b] ^ AffineConstant;
    if (Lookup(SubBytesOut, ToTower(b)) != ToTower(s)) return false;
    if (Lookup(SubBytesTwiceOut, ToTower(b)) != ToTower(aes_tables::GfMultiply(s, 2))) return false;
    if (Lookup(SubBytesLastOut, ToTower(b)) != s) return false;
    const LinearPair& in = EncryptInput;
    if ((in.low.entry[b & 15] ^ in.high.entry[b >> 4]) != ToTower(b)) return false;
  }
  return true;
}
static_assert(CheckEncryptTables(), "the vector-permute tables must give the AES S-box");

constexpr bool CheckDecryptTables() {
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<std::uint8_t>(x);
    const std::uint8_t w = ToDecryptBasis(b ^ AffineConstant), inverse = aes_tables::InverseSbox[b];
    if (Lookup(InverseOut14, w) != ToDecryptBasis(aes_tables::GfMultiply(inverse, 14))) return false;
    if (Lookup(InverseOut11, w) != ToDecryptBasis(aes_tables::GfMultiply(inverse, 11))) return false;
    if (Lookup(InverseOut13, w) != ToDecryptBasis(aes_tables::GfMultiply(inverse, 13))) return false;
    if (Lookup(InverseOut9, w) != ToDecryptBasis(aes_tables::GfMultiply(inverse, 9))) return false;
    if (Lookup(InverseLastOut, w) != inverse) return false;
    const LinearPair& in = DecryptInput;
    if ((in.low.entry[b & 15] ^ in.high.entry[b >> 4]) != ToDecryptBasis(b)) return false;
  }
  return true;
}
static_assert(CheckDecryptTables(), "the vector-permute tables must give the inverse AES S-box");

// Byte shuffles that move the S-box outputs to where the round needs them. Byte 4 c + r of a
// block is row r of column c. Encryption term d of MixColumns takes row r + d after ShiftRows;
// decryption term d of InvMixColumns the same after InvShiftRows.
constexpr Nibbles MakeRowMove(int d, int direction) {
  Nibbles move{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      const int row = (r + d) % 4, column = ((c + direction * (r + d)) % 4 + 4) % 4;
      move.entry[4 * c + r] = static_cast<std::uint8_t>(4 * column + row);
    }
  }
  return move;
}
constexpr Nibbles Forward[4] = {MakeRowMove(0, 1), MakeRowMove(1, 1), MakeRowMove(2, 1), MakeRowMove(3, 1)};
constexpr Nibbles Backward[4] = {MakeRowMove(0, -1), MakeRowMove(1, -1), MakeRowMove(2, -1), MakeRowMove(3, -1)};

// ---- The vector code ------------------------------------------------------------------------

constexpr int Rounds = Aes256Rounds;

VELMORA_TARGET("ssse3") inline __m128i Load(const Nibbles& table) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(table.entry));
}

VELMORA_TARGET("ssse3") inline __m128i LowNibbles(__m128i x) noexcept { return _mm_and_si128(x, _mm_set1_epi8(15)); }
VELMORA_TARGET("ssse3") inline __m128i HighNibbles(__m128i x) noexcept {
  return _mm_and_si128(_mm_srli_epi32(x, 4), _mm_set1_epi8(15));
}

VELMORA_TARGET("ssse3") inline __m128i Apply(const LinearPair& map, __m128i x) noexcept {
  return _mm_xor_si128(_mm_shuffle_epi8(Load(map.low), LowNibbles(x)),
                       _mm_shuffle_epi8(Load(map.high), HighNibbles(x)));
}

struct Inverse {
  __m128i io, jo;
};

VELMORA_TARGET("ssse3") inline Inverse Invert(__m128i w) noexcept {
  const __m128i inverse = Load(InverseTable);
  const __m128i i = HighNibbles(w), k = LowNibbles(w), j = _mm_xor_si128(i, k);
  const __m128i ck = _mm_shuffle_epi8(Load(InverseCTable), k);
  const __m128i ick = _mm_xor_si128(_mm_shuffle_epi8(inverse, i), ck);
  const __m128i jck = _mm_xor_si128(_mm_shuffle_epi8(inverse, j), ck);
  return {_mm_xor_si128(_mm_shuffle_epi8(inverse, ick), j), _mm_xor_si128(_mm_shuffle_epi8(inverse, jck), i)};
}

VELMORA_TARGET("ssse3") inline __m128i Output(const OutputPair& pair, const Inverse& v) noexcept {
  return _mm_xor_si128(_mm_shuffle_epi8(Load(pair.io), v.io), _mm_shuffle_epi8(Load(pair.jo), v.jo));
}

VELMORA_TARGET("ssse3") inline __m128i Move(const Nibbles& move, __m128i x) noexcept {
  return _mm_shuffle_epi8(x, Load(move));
}

// The round keys as the rounds use them: carried into the state's basis, with the affine
// constant folded in where the state leaves it out.
struct Schedule {
  __m128i key[Rounds + 1];
  ~Schedule() { Wipe(key, sizeof key); }
};

VELMORA_TARGET("ssse3") inline __m128i LoadKey(const std::uint8_t* bytes, int round) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * round));
}

VELMORA_TARGET("ssse3") void MakeEncryptSchedule(const std::uint8_t* rounds, Schedule& schedule) noexcept {
  const __m128i constant = _mm_set1_epi8(static_cast<char>(AffineConstant));
  schedule.key[0] = Apply(EncryptInput, LoadKey(rounds, 0));
  for (int r = 1; r < Rounds; ++r) schedule.key[r] = Apply(EncryptInput, _mm_xor_si128(LoadKey(rounds, r), constant));
  schedule.key[Rounds] = _mm_xor_si128(LoadKey(rounds, Rounds), constant);
}

VELMORA_TARGET("ssse3") void MakeDecryptSchedule(const std::uint8_t* rounds, Schedule& schedule) noexcept {
  const __m128i constant = _mm_set1_epi8(static_cast<char>(AffineConstant));
  for (int r = 0; r < Rounds; ++r) schedule.key[r] = Apply(DecryptInput, _mm_xor_si128(LoadKey(rounds, r), constant));
  schedule.key[Rounds] = LoadKey(rounds, Rounds);
}

VELMORA_TARGET("ssse3") inline __m128i EncryptBlock(__m128i block, const Schedule& schedule) noexcept {
  __m128i w = _mm_xor_si128(Apply(EncryptInput, block), schedule.key[0]);
  for (int round = 1; round < Rounds; ++round) {
    const Inverse v = Invert(w);
    const __m128i once = Output(SubBytesOut, v), twice = Output(SubBytesTwiceOut, v);
    // 2 a[r] + 3 a[r+1] + a[r+2] + a[r+3], after ShiftRows.
    __m128i mixed = _mm_xor_si128(Move(Forward[0], twice), Move(Forward[1], _mm_xor_si128(twice, once)));
    mixed = _mm_xor_si128(mixed, _mm_xor_si128(Move(Forward[2], once), Move(Forward[3], once)));
    w = _mm_xor_si128(mixed, schedule.key[round]);
  }
  return _mm_xor_si128(Move(Forward[0], Output(SubBytesLastOut, Invert(w))), schedule.key[Rounds]);
}

// Blocks decrypted side by side: CBC decryption has no chain between them, and the shuffles of
// several independent blocks keep the vector units busy.
constexpr int Lanes = 4;

template <int Count>
VELMORA_TARGET("ssse3")
inline void DecryptBlocks(__m128i* blocks, const Schedule& schedule) noexcept {
  __m128i w[Count];
  for (int l = 0; l < Count; ++l) w[l] = _mm_xor_si128(Apply(DecryptInput, blocks[l]), schedule.key[0]);
  for (int round = 1; round < Rounds; ++round) {
    for (int l = 0; l < Count; ++l) {
      const Inverse v = Invert(w[l]);
      // 14 b[r] + 11 b[r+1] + 13 b[r+2] + 9 b[r+3], after InvShiftRows.
      __m128i mixed =
          _mm_xor_si128(Move(Backward[0], Output(InverseOut14, v)), Move(Backward[1], Output(InverseOut11, v)));
      mixed = _mm_xor_si128(mixed, Move(Backward[2], Output(InverseOut13, v)));
      mixed = _mm_xor_si128(mixed, Move(Backward[3], Output(InverseOut9, v)));
      w[l] = _mm_xor_si128(mixed, schedule.key[round]);
    }
  }
  for (int l = 0; l < Count; ++l) {
    blocks[l] = _mm_xor_si128(Move(Backward[0], Output(InverseLastOut, Invert(w[l]))), schedule.key[Rounds]);
  }
}

}  // namespace

VELMORA_TARGET("ssse3") void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  Schedule schedule;
  MakeEncryptSchedule(key.encryptRounds, schedule);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  for (std::size_t offset = 0; offset < size; offset += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(data + offset);
    chain = EncryptBlock(_mm_xor_si128(chain, _mm_loadu_si128(block)), schedule);
    _mm_storeu_si128(block, chain);
  }
}

VELMORA_TARGET("ssse3") void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  Schedule schedule;
  MakeDecryptSchedule(key.decryptRounds, schedule);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.iv));
  std::size_t offset = 0;
  for (; offset + 16 * Lanes <= size; offset += 16 * Lanes) {
    __m128i cipher[Lanes], plain[Lanes];
    for (int l = 0; l < Lanes; ++l)
      plain[l] = cipher[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + offset) + l);
    DecryptBlocks<Lanes>(plain, schedule);
    for (int l = 0; l < Lanes; ++l) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + offset) + l,
                       _mm_xor_si128(plain[l], l == 0 ? chain : cipher[l - 1]));
    }
    chain = cipher[Lanes - 1];
  }
  for (; offset < size; offset += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(data + offset);
    const __m128i cipher = _mm_loadu_si128(block);
    __m128i plain = cipher;
    DecryptBlocks<1>(&plain, schedule);
    _mm_storeu_si128(block, _mm_xor_si128(plain, chain));
    chain = cipher;
  }
}

#else

void EncryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}
void DecryptCbc(const Aes256CbcKey&, std::uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace velmora::aes_ssse3

// Bitsliced AES-256 in 64-bit words, after Kaesper and Schwabe: the state of four blocks is held
// as eight words, word b carrying bit b of all 64 bytes, so SubBytes is a Boolean circuit
// (Boyar and Peralta's) over whole words and nothing ever indexes memory with a secret.
#include "crypto/aes/aes_bitsliced.h"

#include <cstring>

#include "crypto/runtime/secure_bytes.h"

namespace velmora::aes_bitsliced {
namespace {

constexpr int Rounds = Aes256Rounds;
constexpr int Lanes = 4;

using Word = std::uint64_t;

// Eight bit planes of four blocks. Bit 16 * row + 4 * column + lane of plane b is bit b of the
// byte in that row and column of that lane's block, so a row is one 16-bit quarter of a word.
struct Planes {
  Word bit[8];
};

inline void SwapMove(Word& a, Word& b, Word mask, int shift) noexcept {
  const Word t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Transposes each 8x8 bit matrix formed by byte m of the eight words: afterwards bit 8m + j of
// word b is what bit 8m + b of word j was. The transposition is its own inverse.
inline void Transpose(Word w[8]) noexcept {
  for (int k = 0; k < 8; k += 2) SwapMove(w[k], w[k + 1], 0x5555555555555555u, 1);
  for (int k : {0, 1, 4, 5}) SwapMove(w[k], w[k + 2], 0x3333333333333333u, 2);
  for (int k = 0; k < 4; ++k) SwapMove(w[k], w[k + 4], 0x0f0f0f0f0f0f0f0fu, 4);
}

// Byte k of a block sits in row k % 4, column k / 4. Before the transposition, the byte for
// plane position p = 8m + j goes to byte m of word j.
inline void Load(const std::uint8_t (*blocks)[16], Planes& planes) noexcept {
  Word w[8] = {};
  for (int lane = 0; lane < Lanes; ++lane) {
    for (int k = 0; k < 16; ++k) {
      const int position = 16 * (k % 4) + 4 * (k / 4) + lane;
      w[position % 8] |= Word{blocks[lane][k]} << (8 * (position / 8));
    }
  }
  Transpose(w);
  for (int b = 0; b < 8; ++b) planes.bit[b] = w[b];
}

inline void Store(const Planes& planes, std::uint8_t (*blocks)[16]) noexcept {
  Word w[8];
  for (int b = 0; b < 8; ++b) w[b] = planes.bit[b];
  Transpose(w);
  for (int lane = 0; lane < Lanes; ++lane) {
    for (int k = 0; k < 16; ++k) {
      const int position = 16 * (k % 4) + 4 * (k / 4) + lane;
      blocks[lane][k] = static_cast<std::uint8_t>(w[position % 8] >> (8 * (position / 8)));
    }
  }
}

// The forward S-box as Boyar and Peralta's circuit of 32 AND and 81 XOR/XNOR gates. Their U0
// and S0 are the most significant bits.
inline void SubBytes(Word* q) noexcept {
  const Word u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4], u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];

  // Top linear layer.
  const Word t1 = u0 ^ u3, t2 = u0 ^ u5, t3 = u0 ^ u6, t4 = u3 ^ u5, t5 = u4 ^ u6;
  const Word t6 = t1 ^ t5, t7 = u1 ^ u2, t8 = u7 ^ t6, t9 = u7 ^ t7, t10 = t6 ^ t7;
  const Word t11 = u1 ^ u5, t12 = u2 ^ u5, t13 = t3 ^ t4, t14 = t6 ^ t11, t15 = t5 ^ t11;
  const Word t16 = t5 ^ t12, t17 = t9 ^ t16, t18 = u3 ^ u7, t19 = t7 ^ t18, t20 = t1 ^ t19;
  const Word t21 = u6 ^ u7, t22 = t7 ^ t21, t23 = t2 ^ t22, t24 = t2 ^ t10, t25 = t20 ^ t17;
  const Word t26 = t3 ^ t16, t27 = t1 ^ t12;

  // Non-linear middle: inversion in GF(2^8) through GF(2^4).
  const Word m1 = t13 & t6, m2 = t23 & t8, m3 = t14 ^ m1, m4 = t19 & u7, m5 = m4 ^ m1;
  const Word m6 = t3 & t16, m7 = t22 & t9, m8 = t26 ^ m6, m9 = t20 & t17, m10 = m9 ^ m6;
  const Word m11 = t1 & t15, m12 = t4 & t27, m13 = m12 ^ m11, m14 = t2 & t10, m15 = m14 ^ m11;
  const Word m16 = m3 ^ m2, m17 = m5 ^ t24, m18 = m8 ^ m7, m19 = m10 ^ m15, m20 = m16 ^ m13;
  const Word m21 = m17 ^ m15, m22 = m18 ^ m13, m23 = m19 ^ t25, m24 = m22 ^ m23, m25 = m22 & m20;
  const Word m26 = m21 ^ m25, m27 = m20 ^ m21, m28 = m23 ^ m25, m29 = m28 & m27, m30 = m26 & m24;
  const Word m31 = m20 & m23, m32 = m27 & m31, m33 = m27 ^ m25, m34 = m21 & m22, m35 = m24 & m34;
  const Word m36 = m24 ^ m25, m37 = m21 ^ m29, m38 = m32 ^ m33, m39 = m23 ^ m30, m40 = m35 ^ m36;
  const Word m41 = m38 ^ m40, m42 = m37 ^ m39, m43 = m37 ^ m38, m44 = m39 ^ m40, m45 = m42 ^ m41;
  const Word m46 = m44 & t6, m47 = m40 & t8, m48 = m39 & u7, m49 = m43 & t16, m50 = m38 & t9;
  const Word m51 = m37 & t17, m52 = m42 & t15, m53 = m45 & t27, m54 = m41 & t10, m55 = m44 & t13;
  const Word m56 = m40 & t23, m57 = m39 & t19, m58 = m43 & t3, m59 = m38 & t22, m60 = m37 & t20;
  const Word m61 = m42 & t1, m62 = m45 & t4, m63 = m41 & t2;

  // Bottom linear layer, with the affine constant folded into the XNORs.
  const Word l0 = m61 ^ m62, l1 = m50 ^ m56, l2 = m46 ^ m48, l3 = m47 ^ m55, l4 = m54 ^ m58;
  const Word l5 = m49 ^ m61, l6 = m62 ^ l5, l7 = m46 ^ l3, l8 = m51 ^ m59, l9 = m52 ^ m53;
  const Word l10 = m53 ^ l4, l11 = m60 ^ l2, l12 = m48 ^ m51, l13 = m50 ^ l0, l14 = m52 ^ m61;
  const Word l15 = m55 ^ l1, l16 = m56 ^ l0, l17 = m57 ^ l1, l18 = m58 ^ l8, l19 = m63 ^ l4;
  const Word l20 = l0 ^ l1, l21 = l1 ^ l7, l22 = l3 ^ l12, l23 = l18 ^ l2, l24 = l15 ^ l9;
  const Word l25 = l6 ^ l10, l26 = l7 ^ l9, l27 = l8 ^ l10, l28 = l11 ^ l14, l29 = l11 ^ l17;

  q[7] = l6 ^ l24;
  q[6] = ~(l16 ^ l26);
  q[5] = ~(l19 ^ l28);
  q[4] = l6 ^ l21;
  q[3] = l20 ^ l22;
  q[2] = l25 ^ l29;
  q[1] = ~(l13 ^ l27);
  q[0] = ~(l6 ^ l23);
}

// The inverse of the S-box's affine map: bit i becomes bits i+2, i+5 and i+7 (mod 8), plus 0x05.
inline void InverseAffine(Word* q) noexcept {
  Word r[8];
  for (int i = 0; i < 8; ++i) r[i] = q[(i + 2) % 8] ^ q[(i + 5) % 8] ^ q[(i + 7) % 8];
  r[0] = ~r[0];
  r[2] = ~r[2];
  for (int i = 0; i < 8; ++i) q[i] = r[i];
}

// With A the affine map, S = A o inverse, so the inverse S-box is A^-1 o S o A^-1.
inline void InverseSubBytes(Word* q) noexcept {
  InverseAffine(q);
  SubBytes(q);
  InverseAffine(q);
}

// Row r moves left by r columns: each 16-bit row quarter turns by 4r bits.
inline Word ShiftRowsWord(Word x) noexcept {
  return (x & 0x000000000000ffffu) | ((x >> 4) & 0x000000000fff0000u) | ((x << 12) & 0x00000000f0000000u) |
         ((x >> 8) & 0x000000ff00000000u) | ((x << 8) & 0x0000ff0000000000u) | ((x >> 12) & 0x000f000000000000u) |
         ((x << 4) & 0xfff0000000000000u);
}

inline Word InverseShiftRowsWord(Word x) noexcept {
  return (x & 0x000000000000ffffu) | ((x << 4) & 0x00000000fff00000u) | ((x >> 12) & 0x00000000000f0000u) |
         ((x >> 8) & 0x000000ff00000000u) | ((x << 8) & 0x0000ff0000000000u) | ((x << 12) & 0xf000000000000000u) |
         ((x >> 4) & 0x0fff000000000000u);
}

// Rotating a word by 16 bits brings row r + 1 of every column to row r.
inline Word RowsUp(Word x, int rows) noexcept {
  const int shift = 16 * rows;
  return (x >> shift) | (x << (64 - shift));
}

// Multiplication by x in GF(2^8), on the planes: x^8 = x^4 + x^3 + x + 1.
inline void Double(const Word* in, Word* out) noexcept {
  const Word top = in[7];
  out[7] = in[6];
  out[6] = in[5];
  out[5] = in[4];
  out[4] = in[3] ^ top;
  out[3] = in[2] ^ top;
  out[2] = in[1];
  out[1] = in[0] ^ top;
  out[0] = top;
}

// out[r] = 2 a[r] + 3 a[r+1] + a[r+2] + a[r+3] = 2 (a[r] + a[r+1]) + a[r+1] + (a[r+2] + a[r+3]).
inline void MixColumns(Word* q) noexcept {
  Word next[8], sum[8], doubled[8];
  for (int b = 0; b < 8; ++b) {
    next[b] = RowsUp(q[b], 1);
    sum[b] = q[b] ^ next[b];
  }
  Double(sum, doubled);
  for (int b = 0; b < 8; ++b) q[b] = doubled[b] ^ next[b] ^ RowsUp(sum[b], 2);
}

// InvMixColumns is MixColumns after multiplying each column by 4x^2 + 5, that is
// a[r] += 4 (a[r] + a[r+2]).
inline void InverseMixColumns(Word* q) noexcept {
  Word opposite[8], twice[8], four[8];
  for (int b = 0; b < 8; ++b) opposite[b] = q[b] ^ RowsUp(q[b], 2);
  Double(opposite, twice);
  Double(twice, four);
  for (int b = 0; b < 8; ++b) q[b] ^= four[b];
  MixColumns(q);
}

// Round keys as planes, each key repeated in every lane.
struct PlaneSchedule {
  Planes round[Rounds + 1];
  explicit PlaneSchedule(const std::uint8_t* bytes) noexcept {
    // Each key is loaded into the first lane, then its bits copied to the lanes beside them.
    std::uint8_t blocks[Lanes][16] = {};
    for (int r = 0; r <= Rounds; ++r) {
      std::memcpy(blocks[0], bytes + 16 * r, 16);
      Load(blocks, round[r]);
      for (Word& plane : round[r].bit) {
        plane |= plane << 1;
        plane |= plane << 2;
      }
    }
    Wipe(blocks, sizeof blocks);
  }
  ~PlaneSchedule() { Wipe(round, sizeof round); }
  PlaneSchedule(const PlaneSchedule&) = delete;
  PlaneSchedule& operator=(const PlaneSchedule&) = delete;
};

inline void AddRoundKey(Planes& state, const Planes& key) noexcept {
  for (int b = 0; b < 8; ++b) state.bit[b] ^= key.bit[b];
}

void EncryptPlanes(Planes& state, const PlaneSchedule& schedule) noexcept {
  AddRoundKey(state, schedule.round[0]);
  for (int round = 1; round <= Rounds; ++round) {
    SubBytes(state.bit);
    for (Word& plane : state.bit) plane = ShiftRowsWord(plane);
    if (round != Rounds) MixColumns(state.bit);
    AddRoundKey(state, schedule.round[round]);
  }
}

// The equivalent inverse cipher: its schedule has InvMixColumns applied to the inner keys.
void DecryptPlanes(Planes& state, const PlaneSchedule& schedule) noexcept {
  AddRoundKey(state, schedule.round[0]);
  for (int round = 1; round <= Rounds; ++round) {
    InverseSubBytes(state.bit);
    for (Word& plane : state.bit) plane = InverseShiftRowsWord(plane);
    if (round != Rounds) InverseMixColumns(state.bit);
    AddRoundKey(state, schedule.round[round]);
  }
}

// SubWord for the key schedule: the four bytes of a word through the same circuit.
std::uint32_t SubWord(std::uint32_t word) noexcept {
  Word q[8];
  for (int b = 0; b < 8; ++b) {
    q[b] = 0;
    for (int k = 0; k < 4; ++k) q[b] |= Word{(word >> (8 * k + b)) & 1u} << k;
  }
  SubBytes(q);
  std::uint32_t result = 0;
  for (int b = 0; b < 8; ++b) {
    for (int k = 0; k < 4; ++k) result |= static_cast<std::uint32_t>((q[b] >> k) & 1u) << (8 * k + b);
  }
  Wipe(q, sizeof q);
  return result;
}

inline std::uint8_t DoubleByte(std::uint8_t b) noexcept {
  return static_cast<std::uint8_t>((b << 1) ^ (0x1b & (0u - (b >> 7))));
}

// InvMixColumns of one 16-byte round key, by the same factoring as InverseMixColumns.
void InverseMixColumnsBytes(const std::uint8_t* in, std::uint8_t* out) noexcept {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t a[4];
    for (int r = 0; r < 4; ++r) a[r] = in[4 * c + r];
    const std::uint8_t even = DoubleByte(DoubleByte(static_cast<std::uint8_t>(a[0] ^ a[2])));
    const std::uint8_t odd = DoubleByte(DoubleByte(static_cast<std::uint8_t>(a[1] ^ a[3])));
    a[0] ^= even, a[2] ^= even, a[1] ^= odd, a[3] ^= odd;
    for (int r = 0; r < 4; ++r) {
      const std::uint8_t next = a[(r + 1) % 4];
      out[4 * c + r] = static_cast<std::uint8_t>(DoubleByte(static_cast<std::uint8_t>(a[r] ^ next)) ^ next ^
                                                 a[(r + 2) % 4] ^ a[(r + 3) % 4]);
    }
    Wipe(a, sizeof a);
  }
}

inline std::uint32_t LoadWord(const std::uint8_t* bytes) noexcept {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

inline void StoreWord(std::uint32_t word, std::uint8_t* bytes) noexcept {
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(word >> (8 * k));
}

}  // namespace

void ExpandKey(const std::uint8_t* key, std::uint8_t* encryptRounds, std::uint8_t* decryptRounds) noexcept {
  constexpr int KeyWords = 8, Words = 4 * (Rounds + 1);
  std::uint32_t w[Words];
  for (int i = 0; i < KeyWords; ++i) w[i] = LoadWord(key + 4 * i);
  std::uint32_t roundConstant = 1;
  for (int i = KeyWords; i < Words; ++i) {
    std::uint32_t temp = w[i - 1];
    if (i % KeyWords == 0) {
      temp = SubWord((temp >> 8) | (temp << 24)) ^ roundConstant;
      roundConstant = DoubleByte(static_cast<std::uint8_t>(roundConstant));
    } else if (i % KeyWords == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - KeyWords] ^ temp;
  }
  for (int i = 0; i < Words; ++i) StoreWord(w[i], encryptRounds + 4 * i);
  Wipe(w, sizeof w);

  std::memcpy(decryptRounds, encryptRounds + 16 * Rounds, 16);
  for (int round = 1; round < Rounds; ++round) {
    InverseMixColumnsBytes(encryptRounds + 16 * (Rounds - round), decryptRounds + 16 * round);
  }
  std::memcpy(decryptRounds + 16 * Rounds, encryptRounds, 16);
}

void EncryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const PlaneSchedule schedule(key.encryptRounds);
  // CBC encryption is serial: one block in the first lane, the others idle.
  std::uint8_t blocks[Lanes][16] = {};
  std::memcpy(blocks[0], key.iv, 16);
  Planes state;
  for (std::size_t offset = 0; offset < size; offset += 16) {
    for (int k = 0; k < 16; ++k) blocks[0][k] ^= data[offset + k];
    Load(blocks, state);
    EncryptPlanes(state, schedule);
    Store(state, blocks);
    std::memcpy(data + offset, blocks[0], 16);
  }
  Wipe(&state, sizeof state);
  Wipe(blocks, sizeof blocks);
}

void DecryptCbc(const Aes256CbcKey& key, std::uint8_t* data, std::size_t size) noexcept {
  const PlaneSchedule schedule(key.decryptRounds);
  std::uint8_t chain[16], cipher[Lanes][16], plain[Lanes][16];
  std::memcpy(chain, key.iv, 16);
  Planes state;
  for (std::size_t offset = 0; offset < size; offset += 16 * Lanes) {
    // A short last group runs with the unused lanes zero.
    const int count = static_cast<int>(size - offset < 16 * Lanes ? (size - offset) / 16 : Lanes);
    std::memset(cipher, 0, sizeof cipher);
    std::memcpy(cipher, data + offset, 16 * static_cast<std::size_t>(count));
    Load(cipher, state);
    DecryptPlanes(state, schedule);
    Store(state, plain);
    for (int lane = 0; lane < count; ++lane) {
      const std::uint8_t* previous = lane == 0 ? chain : cipher[lane - 1];
      for (int k = 0; k < 16; ++k)
        data[offset + 16 * lane + k] = static_cast<std::uint8_t>(plain[lane][k] ^ previous[k]);
    }
    std::memcpy(chain, cipher[count - 1], 16);
  }
  Wipe(&state, sizeof state);
  Wipe(plain, sizeof plain);
}

}  // namespace velmora::aes_bitsliced

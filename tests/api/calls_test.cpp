// The five exported functions of the built shared library as a host calls them, with the
// test-only device identity library in place of the real one: round trips, results before any
// text, refusals, the limits, garbage ciphertext and host buffers that end at a guard page.
// Every test runs in a process of its own (see CMakeLists.txt), because the library's context
// lives for the whole process.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Velmora.h"
#include "api/host_calls.h"
#include "crypto/codec/text_codec.h"
#include "support/guarded_region.h"
#include "support/known_answers.h"
#include "support/mareth_stub.h"

namespace {

using velmora::testing::Decode;
using velmora::testing::Encode;
using velmora::testing::NotReady;
using velmora::testing::Ok;
using velmora::testing::Refused;

TEST(Calls, RoundTripMatchesTheFormatAndCallsTheDeviceLibraryOnce) {
  // A row of the independent whole-format known answers (format-kat.tsv).
  const std::string plain = velmora::testing::FromHex("64f612b2b8b9882bea5ee3080c8f62049fbbf81bf7dd58a4c9319ad0d8cb8f");
  const std::string expected = "5324F720C6D6B408CA59A01E0D47266EE88F6515F87E451CFD3057731B07C4F4";
  MarethStub_SetIdentifier(u"7806f85a-1b1a-453d-bb46-ca72aea6893a");
  ASSERT_EQ(KVX_SetUserInfo("Zo\xc3\xab"), Ok);
  std::string cipher, text;
  ASSERT_EQ(Encode(plain, cipher), Ok);
  EXPECT_EQ(cipher, expected);
  ASSERT_EQ(Decode(cipher, text), Ok);
  EXPECT_EQ(text, plain);

  // Lower case decodes too, and a cut-short odd-length text gives some text without failing.
  std::string lower = cipher;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(Decode(lower, text), Ok);
  EXPECT_EQ(text, plain);
  int length = 0;
  ASSERT_EQ(KVX_DecodeAESCBC(&length, cipher.substr(0, 33).c_str()), Ok);
  char again[64];
  ASSERT_EQ(KVX_GetDecodedData(again), Ok);
  ASSERT_EQ(KVX_GetDecodedData(again), Ok);  // a result can be copied out again
  EXPECT_EQ(std::strlen(again) + 1, static_cast<std::size_t>(length));

  ASSERT_EQ(KVX_SetUserInfo("Zo\xc3\xab"), Ok);  // the same user text again: the same key
  ASSERT_EQ(Encode(plain, cipher), Ok);
  EXPECT_EQ(cipher, expected);
  EXPECT_EQ(MarethStub_LengthCalls(), 1);
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
}

TEST(Calls, GettersBeforeAnyResult) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(KVX_GetEncodedData(buffer), NotReady);
  EXPECT_EQ(KVX_GetDecodedData(buffer), NotReady);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  int length = 77;
  EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, "00"), NotReady);
  EXPECT_EQ(length, 77);

  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  EXPECT_EQ(KVX_GetEncodedData(buffer), Ok);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0x", 2));
  EXPECT_EQ(KVX_GetDecodedData(buffer + 1), Ok);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0x", 3));
}

TEST(Calls, RefusalsChangeNothing) {
  // An empty or missing user text is refused before the context is even built.
  EXPECT_EQ(KVX_SetUserInfo(""), Refused);
  EXPECT_EQ(KVX_SetUserInfo(nullptr), Refused);
  EXPECT_EQ(MarethStub_ReadCalls(), 0);
  // Readiness is tested before the arguments.
  int length = 5;
  EXPECT_EQ(KVX_EncodeAESCBC(nullptr, nullptr), NotReady);
  EXPECT_EQ(KVX_DecodeAESCBC(nullptr, nullptr), NotReady);
  EXPECT_EQ(KVX_GetEncodedData(nullptr), NotReady);
  EXPECT_EQ(KVX_GetDecodedData(nullptr), NotReady);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, std::string(5000, 'a').c_str()), NotReady);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, std::string(9000, 'a').c_str()), NotReady);

  ASSERT_EQ(KVX_SetUserInfo("first"), Ok);
  std::string cipher, text;
  ASSERT_EQ(Encode("kept", cipher), Ok);
  ASSERT_EQ(Decode(cipher, text), Ok);

  EXPECT_EQ(KVX_SetUserInfo(""), Refused);  // "first" stays in force
  EXPECT_EQ(KVX_EncodeAESCBC(nullptr, "x"), Refused);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, nullptr), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(nullptr, "00"), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, nullptr), Refused);
  EXPECT_EQ(KVX_GetEncodedData(nullptr), Refused);
  EXPECT_EQ(KVX_GetDecodedData(nullptr), Refused);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, std::string(4097, 'a').c_str()), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, std::string(8225, 'a').c_str()), Refused);
  EXPECT_EQ(length, 5);

  std::vector<char> buffer(cipher.size() + 1);
  ASSERT_EQ(KVX_GetEncodedData(buffer.data()), Ok);
  EXPECT_EQ(std::string(buffer.data()), cipher);
  ASSERT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
  EXPECT_EQ(std::string(buffer.data()), "kept");
  std::string again;
  ASSERT_EQ(Encode("kept", again), Ok);
  EXPECT_EQ(again, cipher);  // still under "first"
}

TEST(Calls, LimitsLetTheLongestTextTravelBothWays) {
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  const std::string longest(VELMORA_MAX_ENCODE_INPUT, 'L');
  std::string cipher, text;
  int length = 0;
  ASSERT_EQ(KVX_EncodeAESCBC(&length, longest.c_str()), Ok);
  EXPECT_EQ(length, 8225);
  ASSERT_EQ(Encode(longest, cipher), Ok);
  ASSERT_EQ(cipher.size(), static_cast<std::size_t>(VELMORA_MAX_DECODE_INPUT));
  ASSERT_EQ(Decode(cipher, text), Ok);  // 8224 characters are accepted
  EXPECT_EQ(text, longest);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, (longest + "L").c_str()), Refused);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, (cipher + "0").c_str()), Refused);
  ASSERT_EQ(Encode("", cipher), Ok);
  EXPECT_EQ(cipher.size(), 32u);
}

TEST(Calls, GarbageCiphertextIsDecodedOrRefusedAndTheGetterKeepsToItsLength) {
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  std::string kept, text;
  ASSERT_EQ(Encode("kept", kept), Ok);
  ASSERT_EQ(Decode(kept, text), Ok);

  // Bytes a host might hand over from a damaged file or a user's typing: none of them zero.
  std::uint32_t state = 0x9E3779B9u;
  auto garbage = [&](std::size_t size, const std::string& alphabet) {
    std::string out(size, '\0');
    for (char& c : out) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = alphabet.empty() ? static_cast<char>(1 + state % 255) : alphabet[state % alphabet.size()];
    }
    return out;
  };
  const std::string hexAndNot = "0123456789abcdefABCDEFgG \t-:xX\xff\x80";
  const std::vector<std::string> cases = {garbage(1, ""),
                                          garbage(2, ""),
                                          garbage(31, ""),
                                          garbage(33, ""),
                                          garbage(1000, ""),
                                          garbage(8223, ""),
                                          garbage(8224, ""),
                                          garbage(8225, ""),
                                          garbage(20000, ""),
                                          garbage(65, hexAndNot),
                                          garbage(8224, hexAndNot),
                                          std::string(100, 'G'),
                                          std::string(8224, '\xff'),
                                          "0x41",
                                          "  ",
                                          kept.substr(1),
                                          kept + "Z"};
  std::string previous = "kept";
  for (const std::string& hexText : cases) {
    SCOPED_TRACE("a text of " + std::to_string(hexText.size()) + " characters");
    int length = -1;
    const int result = KVX_DecodeAESCBC(&length, hexText.c_str());
    if (hexText.size() > VELMORA_MAX_DECODE_INPUT) {
      EXPECT_EQ(result, Refused);
      EXPECT_EQ(length, -1);
      std::vector<char> buffer(previous.size() + 1);
      ASSERT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
      EXPECT_EQ(std::string(buffer.data()), previous) << "a refused call replaced the result";
      continue;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 16, '\x5a');
    ASSERT_EQ(result, Ok);
    ASSERT_GE(length, 1);
    ASSERT_LE(static_cast<std::size_t>(length), velmora::DecodeBufferLength(hexText.size()) + 1);
    ASSERT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
    EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
    EXPECT_EQ(std::string(buffer.data() + length, 16), std::string(16, '\x5a')) << "the getter wrote past the length";
    previous.assign(buffer.data());
  }
  ASSERT_EQ(Decode(kept, text), Ok);  // and the context still works
  EXPECT_EQ(text, "kept");
}

using velmora::testing::GuardedRegion;

TEST(Calls, NothingIsReadOrWrittenPastTheEndOfAHostBuffer) {
  GuardedRegion region;
  ASSERT_TRUE(region.Ok());
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  // Getters into buffers of exactly the reported length.
  int length = 0;
  ASSERT_EQ(KVX_EncodeAESCBC(&length, "guarded"), Ok);
  char* cipher = region.EndingAtGuard(static_cast<std::size_t>(length), 'x');
  ASSERT_EQ(KVX_GetEncodedData(cipher), Ok);
  EXPECT_EQ(std::strlen(cipher) + 1, static_cast<std::size_t>(length));
  const std::string kept(cipher);
  ASSERT_EQ(KVX_DecodeAESCBC(&length, kept.c_str()), Ok);
  char* text = region.EndingAtGuard(static_cast<std::size_t>(length), 'x');
  ASSERT_EQ(KVX_GetDecodedData(text), Ok);
  EXPECT_STREQ(text, "guarded");

  // Inputs at their limit with the zero byte as the last readable byte are taken; one byte more
  // and no zero byte before the guard page is refused, having read no further than the limit.
  char* longest = region.EndingAtGuard(VELMORA_MAX_ENCODE_INPUT + 1, 'L');
  longest[VELMORA_MAX_ENCODE_INPUT] = '\0';
  EXPECT_EQ(KVX_EncodeAESCBC(&length, longest), Ok);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, region.EndingAtGuard(VELMORA_MAX_ENCODE_INPUT + 1, 'L')), Refused);
  char* hex = region.EndingAtGuard(VELMORA_MAX_DECODE_INPUT + 1, 'A');
  hex[VELMORA_MAX_DECODE_INPUT] = '\0';
  EXPECT_EQ(KVX_DecodeAESCBC(&length, hex), Ok);
  EXPECT_EQ(KVX_DecodeAESCBC(&length, region.EndingAtGuard(VELMORA_MAX_DECODE_INPUT + 1, 'A')), Refused);
  EXPECT_EQ(KVX_SetUserInfo(region.EndingAtGuard(2, '\0') + 1), Refused);
}

}  // namespace

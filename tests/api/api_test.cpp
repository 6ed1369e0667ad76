// The library as a host sees it: the five exported functions of the built shared library, with
// the test-only device identity library in place of the real one. Every test runs in a process
// of its own (see CMakeLists.txt), because the library's context lives for the whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <stdlib.h>
#endif

#include "Velmora.h"
#include "crypto/text_codec.h"
#include "mareth_stub.h"
#include "support/heap_watch.h"
#include "support/known_answers.h"

namespace {

constexpr int Ok = VELMORA_RESULT_OK;
constexpr int NotReady = VELMORA_RESULT_NOT_READY;
constexpr int Refused = VELMORA_RESULT_REFUSED;

// Encodes through the two-call protocol; returns the result code and fills cipher on success.
int Encode(const std::string& text, std::string& cipher) {
  int length = -1;
  const int result = KVX_EncodeAESCBC(&length, text.c_str());
  if (result != Ok) return result;
  std::vector<char> buffer(static_cast<std::size_t>(length));
  EXPECT_EQ(KVX_GetEncodedData(buffer.data()), Ok);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
  cipher.assign(buffer.data());
  return Ok;
}

int Decode(const std::string& cipher, std::string& text) {
  int length = -1;
  const int result = KVX_DecodeAESCBC(&length, cipher.c_str());
  if (result != Ok) return result;
  std::vector<char> buffer(static_cast<std::size_t>(length));
  EXPECT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
  text.assign(buffer.data());
  return Ok;
}

TEST(Api, RoundTripMatchesTheFormatAndCallsTheDeviceLibraryOnce) {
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

TEST(Api, GettersBeforeAnyResult) {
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

TEST(Api, RefusalsChangeNothing) {
  // An empty or missing user text is refused before the context is even built.
  EXPECT_EQ(KVX_SetUserInfo(""), Refused);
  EXPECT_EQ(KVX_SetUserInfo(nullptr), Refused);
  EXPECT_EQ(MarethStub_ReadCalls(), 0);
  // Readiness is tested before the arguments.
  int length = 5;
  EXPECT_EQ(KVX_EncodeAESCBC(nullptr, nullptr), NotReady);
  EXPECT_EQ(KVX_GetEncodedData(nullptr), NotReady);
  EXPECT_EQ(KVX_EncodeAESCBC(&length, std::string(5000, 'a').c_str()), NotReady);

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

TEST(Api, LimitsLetTheLongestTextTravelBothWays) {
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

TEST(Api, GarbageCiphertextIsDecodedOrRefusedAndTheGetterKeepsToItsLength) {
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
  const std::vector<std::string> cases = {
      garbage(1, ""), garbage(2, ""), garbage(31, ""), garbage(33, ""), garbage(1000, ""),
      garbage(8223, ""), garbage(8224, ""), garbage(8225, ""), garbage(20000, ""),
      garbage(65, hexAndNot), garbage(8224, hexAndNot), std::string(100, 'G'),
      std::string(8224, '\xff'), "0x41", "  ", kept.substr(1), kept + "Z"};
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

TEST(Api, FailingDeviceLibraryMeansNotReadyForTheWholeProcess) {
  MarethStub_SetResult(5);
  EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  int length = 9;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
    EXPECT_EQ(KVX_DecodeAESCBC(&length, "00"), NotReady);
    EXPECT_EQ(KVX_GetEncodedData(buffer), NotReady);
    EXPECT_EQ(KVX_GetDecodedData(buffer), NotReady);
    MarethStub_SetResult(0);  // recovering later does not matter: the identifier is read once
    EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  }
  EXPECT_EQ(length, 9);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
}

TEST(Api, UnusableReportedLengthMeansNotReady) {
  MarethStub_SetReportedLength(-1);
  EXPECT_EQ(KVX_SetUserInfo("user"), Ok);
  int length = 0;
  EXPECT_EQ(KVX_EncodeAESCBC(&length, "text"), NotReady);
  EXPECT_EQ(MarethStub_ReadCalls(), 0);
}

TEST(Api, RacingFirstCallsBuildOneContextAndConcurrentCallsStaySound) {
  constexpr int Threads = 8;
  std::atomic<int> waiting{Threads};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) {
      }
      if (KVX_SetUserInfo("shared user") != Ok) ++failures;
      const std::string text = "thread " + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        int length = 0;
        if (KVX_EncodeAESCBC(&length, text.c_str()) != Ok || length != 33) ++failures;
        char cipher[33];
        if (KVX_GetEncodedData(cipher) != Ok || std::strlen(cipher) != 32) ++failures;
        if (KVX_DecodeAESCBC(&length, cipher) != Ok || length > 10) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(MarethStub_LengthCalls(), 1);
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
  std::string cipher, text;
  ASSERT_EQ(Encode("after the race", cipher), Ok);
  ASSERT_EQ(Decode(cipher, text), Ok);
  EXPECT_EQ(text, "after the race");
}

TEST(Api, ThreadsWithSmallStacksCallAtTheLargestSizes) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the MSVC-ABI host runs this on CreateThread threads";
#else
  // The thread runs on a stack of our own, painted, so that the depth the calls reached can be
  // read off afterwards (an upper bound: the thread's own descriptor sits at its top too).
  // Under the sanitizers frames are several times larger; only the calls are checked then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  constexpr bool Sanitized = true;
#else
  constexpr bool Sanitized = false;
#endif
#else
  constexpr bool Sanitized = false;
#endif
  constexpr unsigned char Paint = 0xA5;
  for (std::size_t size : {std::size_t{64} * 1024, std::size_t{16} * 1024}) {
    if (Sanitized) size *= 16;
    SCOPED_TRACE("a stack of " + std::to_string(size) + " bytes");
    auto* stack = static_cast<unsigned char*>(aligned_alloc(4096, size));
    ASSERT_NE(stack, nullptr);
    std::memset(stack, Paint, size);
    struct Calls {
      std::string text = std::string(VELMORA_MAX_ENCODE_INPUT, 'S');
      bool held = false;
    } calls;
    const auto body = +[](void* argument) -> void* {
      auto* c = static_cast<Calls*>(argument);
      std::string cipher, text;
      c->held = KVX_SetUserInfo("small stack") == Ok && Encode(c->text, cipher) == Ok &&
                cipher.size() == VELMORA_MAX_DECODE_INPUT && Decode(cipher, text) == Ok && text == c->text;
      return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstack(&attributes, stack, size), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &calls), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(calls.held);
    std::size_t untouched = 0;
    while (untouched < size && stack[untouched] == Paint) ++untouched;
    const std::size_t depth = size - untouched;
    std::printf("deepest stack use on a %zu-byte stack, thread descriptor included: %zu bytes\n", size, depth);
    if (!Sanitized) EXPECT_LT(depth, std::size_t{12} * 1024);
    std::free(stack);
  }
#endif
}

TEST(Api, ExhaustedMemoryAnswersThreeAndChangesNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "the DLL has its own allocator inside; the core's tests cover this on Windows";
#else
  using velmora::testing::HeapWatch;
  if (!HeapWatch::Active()) GTEST_SKIP() << "needs the test allocator";
  // The second allocation of the first call falls in the context's construction, after the
  // identifier buffer: the construction is abandoned and the next call starts it again.
  HeapWatch::Reset();
  HeapWatch::FailAt(2);
  EXPECT_EQ(KVX_SetUserInfo("user"), VELMORA_RESULT_NO_MEMORY);
  HeapWatch::FailAt(0);
  EXPECT_EQ(MarethStub_ReadCalls(), 1);
  ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
  EXPECT_EQ(MarethStub_ReadCalls(), 2);

  std::string kept, text;
  ASSERT_EQ(Encode("kept", kept), Ok);
  ASSERT_EQ(Decode(kept, text), Ok);
  // n runs through every allocation the three calls make together, until none fails.
  int failures = 0;
  for (long n = 1;; ++n) {
    // Each call below must allocate: the encode derives the key again, the decode's text is
    // longer than any before, and the user text is new.
    ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
    const std::string longer(static_cast<std::size_t>(32 * (n + 1)), 'A');
    int length = -1, decodedLength = -1;
    HeapWatch::FailAt(n);
    const int encode = KVX_EncodeAESCBC(&length, "replacement");
    const int decode = KVX_DecodeAESCBC(&decodedLength, longer.c_str());
    const int user = KVX_SetUserInfo("another user");
    HeapWatch::FailAt(0);
    int failed = 0;
    for (int result : {encode, decode, user}) {
      if (result == VELMORA_RESULT_NO_MEMORY) ++failed;
      else EXPECT_EQ(result, Ok);
    }
    ASSERT_LE(failed, 1) << "allocation " << n;
    if (failed == 0) break;
    ++failures;
    char buffer[64];
    if (encode == VELMORA_RESULT_NO_MEMORY) {
      EXPECT_EQ(length, -1);
      ASSERT_EQ(KVX_GetEncodedData(buffer), Ok);
      EXPECT_EQ(std::string(buffer), kept);
    }
    if (decode == VELMORA_RESULT_NO_MEMORY) {
      EXPECT_EQ(decodedLength, -1);
      ASSERT_EQ(KVX_GetDecodedData(buffer), Ok);
      EXPECT_EQ(std::string(buffer), "kept");
    }
    if (user == VELMORA_RESULT_NO_MEMORY) {
      ASSERT_EQ(Encode("kept", text), Ok);
      EXPECT_EQ(text, kept) << "the user text changed although the call failed";
    }
    // Put the first user text and both results back for the next round.
    ASSERT_EQ(KVX_SetUserInfo("user"), Ok);
    ASSERT_EQ(Encode("kept", text), Ok);
    ASSERT_EQ(text, kept);
    ASSERT_EQ(Decode(kept, text), Ok);
  }
  EXPECT_GE(failures, 6);
#endif
}

}  // namespace

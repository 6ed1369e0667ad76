// Keys a host holds, through the exported functions of the built library: the same ciphertexts
// as the five functions, from any number of threads and keys at once, every result code, sized
// buffers, dead handles, and keys still alive when the process exits or the library goes. Every
// test runs in a process of its own (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#endif

#include "Velmora.h"
#include "format_vectors.h"
#include "support/guarded_region.h"
#include "support/heap_watch.h"
#include "support/known_answers.h"
#include "support/mareth_stub.h"
#include "support/sanitized.h"
#include "support/threads.h"

namespace {

using velmora::testing::FromHex;
using velmora::testing::ParseTable;

constexpr char16_t Identifier[] = u"7806f85a-1b1a-453d-bb46-ca72aea6893a";
constexpr char IdentifierHex[] = "37383036663835612d316231612d343533642d626234362d636137326165613638393361";

// A key's user text as a host holds it: made, and destroyed at the end of the scope.
class HeldKey {
 public:
  explicit HeldKey(const std::string& user) {
    EXPECT_EQ(KVX_CreateKey(&key_, user.data(), user.size()), VELMORA_RESULT_OK);
  }
  ~HeldKey() { EXPECT_EQ(KVX_DestroyKey(key_), VELMORA_RESULT_OK); }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  VelmoraKey* get() const { return key_; }

 private:
  VelmoraKey* key_ = nullptr;
};

int EncodeWith(const VelmoraKey* key, const std::string& text, std::string& cipher) {
  char buffer[VELMORA_MAX_DECODE_INPUT + 1];
  size_t length = 0;
  const int result = KVX_EncodeWithKey(key, text.data(), text.size(), buffer, sizeof buffer, &length);
  if (result == VELMORA_RESULT_OK) cipher.assign(buffer, length - 1);
  return result;
}

int DecodeWith(const VelmoraKey* key, const std::string& hex, std::string& text,
               unsigned flags = VELMORA_DECODE_STRICT) {
  char buffer[VELMORA_MAX_DECODE_INPUT + 1];
  size_t length = 0;
  const int result = KVX_DecodeWithKey(key, hex.data(), hex.size(), flags, buffer, sizeof buffer, &length);
  if (result == VELMORA_RESULT_OK) text.assign(buffer, length - 1);
  return result;
}

// The five functions' ciphertext of text under the user text last set.
std::string FiveEncode(const std::string& text) {
  int length = 0;
  EXPECT_EQ(KVX_EncodeAESCBC(&length, text.c_str()), VELMORA_RESULT_OK);
  std::string cipher(static_cast<std::size_t>(length), '\0');
  EXPECT_EQ(KVX_GetEncodedData(cipher.data()), VELMORA_RESULT_OK);
  cipher.pop_back();
  return cipher;
}

// A text of length bytes, none of them zero.
std::string RandomText(std::mt19937& random, std::size_t length) {
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(1 + random() % 255);
  return text;
}

TEST(Keys, KnownAnswersAndTheFiveFunctionsCiphertexts) {
  MarethStub_SetIdentifier(Identifier);
  EXPECT_EQ(KVX_GetVersion(), VELMORA_VERSION_NUMBER);
  int rows = 0;
  for (const auto& row : ParseTable(FormatVectors)) {
    if (row[1] != IdentifierHex) continue;          // one device identifier per process
    if (row[0].rfind("refused", 0) == 0) continue;  // inputs the five refuse (EveryResultCode)
    const HeldKey key(FromHex(row[2]));
    std::string cipher, text;
    ASSERT_EQ(EncodeWith(key.get(), FromHex(row[3]), cipher), VELMORA_RESULT_OK) << row[0];
    EXPECT_EQ(cipher, row[6]) << row[0];
    ASSERT_EQ(DecodeWith(key.get(), cipher, text), VELMORA_RESULT_OK) << row[0];
    EXPECT_EQ(text, FromHex(row[3])) << row[0];
    ++rows;
  }
  EXPECT_GE(rows, 3);

  // Random texts and user texts: a key and the five functions give the same ciphertexts, and a
  // key's calls between the five's encode and its getter leave the five's result alone.
  std::mt19937 random(27);
  for (int round = 0; round < 200; ++round) {
    const std::string user = RandomText(random, 1 + random() % 40);
    const std::string text = RandomText(random, random() % 300);
    ASSERT_EQ(KVX_SetUserInfo(user.c_str()), VELMORA_RESULT_OK);
    int length = 0;
    ASSERT_EQ(KVX_EncodeAESCBC(&length, text.c_str()), VELMORA_RESULT_OK);
    const HeldKey key(user), other(user + "x");
    std::string cipher, otherCipher, back;
    ASSERT_EQ(EncodeWith(key.get(), text, cipher), VELMORA_RESULT_OK);
    ASSERT_EQ(EncodeWith(other.get(), "something else", otherCipher), VELMORA_RESULT_OK);
    std::string five(static_cast<std::size_t>(length), '\0');
    ASSERT_EQ(KVX_GetEncodedData(five.data()), VELMORA_RESULT_OK);
    five.pop_back();
    EXPECT_EQ(cipher, five) << "round " << round;
    ASSERT_EQ(DecodeWith(key.get(), cipher, back), VELMORA_RESULT_OK);
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(MarethStub_ReadCalls(), 1);  // the identifier is fetched once, for keys and the five
}

TEST(Keys, OneKeyFromEightThreadsAndManyKeysAtOnce) {
  constexpr int Threads = 8, Rounds = 300;
  std::mt19937 random(8);
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back(RandomText(random, random() % 600));
  // The expected ciphertexts, from the five functions, of the shared user text and each thread's.
  ASSERT_EQ(KVX_SetUserInfo("shared"), VELMORA_RESULT_OK);
  std::vector<std::string> shared;
  for (const auto& text : texts) shared.push_back(FiveEncode(text));
  std::vector<std::vector<std::string>> own(Threads);
  for (int t = 0; t < Threads; ++t) {
    ASSERT_EQ(KVX_SetUserInfo(("thread " + std::to_string(t)).c_str()), VELMORA_RESULT_OK);
    for (const auto& text : texts) own[t].push_back(FiveEncode(text));
  }

  const HeldKey sharedKey("shared");
  std::atomic<int> waiting{Threads}, wrong{0};
  {
    std::vector<std::unique_ptr<velmora::testing::JoinedThread>> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.push_back(std::make_unique<velmora::testing::JoinedThread>([&, t] {
        const HeldKey mine("thread " + std::to_string(t));
        --waiting;
        while (waiting.load() > 0) {
        }
        for (int i = 0; i < Rounds; ++i) {
          const std::size_t n = static_cast<std::size_t>(i * 7 + t) % texts.size();
          const bool useShared = (i + t) % 2 == 0;
          const VelmoraKey* key = useShared ? sharedKey.get() : mine.get();
          std::string cipher, back;
          if (EncodeWith(key, texts[n], cipher) != VELMORA_RESULT_OK || cipher != (useShared ? shared[n] : own[t][n]) ||
              DecodeWith(key, cipher, back) != VELMORA_RESULT_OK || back != texts[n]) {
            ++wrong;
          }
        }
      }));
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

// Keys destroyed, and new ones made, while other threads call with them: a call either gets
// NOT_A_KEY or runs to its end with the whole key, never one that was wiped or freed under it
// (a wiped key's ciphertext is another's; a freed one, the sanitizers report).
TEST(Keys, AKeyDestroyedWhileOtherThreadsUseItStaysWholeUntilTheirCallsAreDone) {
  constexpr int Threads = 8, Keys = 4;
  const int replacements = VELMORA_SANITIZED ? 3000 : 20000;
  std::mt19937 random(11);
  // The longest text: a decode reads the whole ciphertext before it reaches the key.
  const std::string text = RandomText(random, VELMORA_MAX_ENCODE_INPUT - 1);
  ASSERT_EQ(KVX_SetUserInfo("replaced"), VELMORA_RESULT_OK);
  const std::string expected = FiveEncode(text);
  std::atomic<VelmoraKey*> keys[Keys];
  for (auto& key : keys) {
    VelmoraKey* made = nullptr;
    ASSERT_EQ(KVX_CreateKey(&made, "replaced", 8), VELMORA_RESULT_OK);
    key.store(made);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> waiting{Threads}, wrong{0}, done{0};
  {
    std::vector<std::unique_ptr<velmora::testing::JoinedThread>> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.push_back(std::make_unique<velmora::testing::JoinedThread>([&, t] {
        --waiting;
        for (int i = t; !stop.load(); ++i) {
          const VelmoraKey* key = keys[i % Keys].load();
          std::string cipher, back;
          // Mostly decodes: a decode's time before it reads the key is most of its time.
          const int encoded = i % 8 == 0 ? EncodeWith(key, text, cipher) : VELMORA_RESULT_NOT_A_KEY;
          if ((encoded == VELMORA_RESULT_OK && cipher != expected) ||
              (encoded != VELMORA_RESULT_OK && encoded != VELMORA_RESULT_NOT_A_KEY)) {
            ++wrong;
          }
          const int decoded = DecodeWith(key, expected, back);
          if ((decoded == VELMORA_RESULT_OK && back != text) ||
              (decoded != VELMORA_RESULT_OK && decoded != VELMORA_RESULT_NOT_A_KEY)) {
            ++wrong;
          }
          ++done;
        }
      }));
    }
    while (waiting.load() > 0) std::this_thread::yield();
    for (int r = 0; r < replacements; ++r) {
      VelmoraKey* made = nullptr;
      ASSERT_EQ(KVX_CreateKey(&made, "replaced", 8), VELMORA_RESULT_OK);
      EXPECT_EQ(KVX_DestroyKey(keys[r % Keys].exchange(made)), VELMORA_RESULT_OK);
    }
    stop = true;
  }
  for (auto& key : keys) EXPECT_EQ(KVX_DestroyKey(key.load()), VELMORA_RESULT_OK);
  EXPECT_GT(done.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Keys, EveryResultCode) {
  MarethStub_SetIdentifier(Identifier);
  VelmoraKey* key = nullptr;
  EXPECT_EQ(KVX_CreateKey(nullptr, "u", 1), VELMORA_RESULT_REFUSED);
  EXPECT_EQ(KVX_CreateKey(&key, nullptr, 1), VELMORA_RESULT_REFUSED);
  EXPECT_EQ(KVX_CreateKey(&key, "u", 0), VELMORA_RESULT_REFUSED);
  EXPECT_EQ(KVX_CreateKey(&key, "u\0v", 3), VELMORA_RESULT_ZERO_BYTE);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(KVX_CreateKey(&key, "user", 4), VELMORA_RESULT_OK);
  const HeldKey other("another user");

  std::string cipher, text;
  ASSERT_EQ(EncodeWith(key, "hello", cipher), VELMORA_RESULT_OK);
  std::string otherCipher;
  ASSERT_EQ(EncodeWith(other.get(), "hello", otherCipher), VELMORA_RESULT_OK);
  std::string lower = cipher;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  char buffer[VELMORA_MAX_DECODE_INPUT + 8];
  size_t length = 0;
  const std::string longest(VELMORA_MAX_ENCODE_INPUT, 'a');
  const std::string tooLong(VELMORA_MAX_ENCODE_INPUT + 1, 'a');
  const std::string hexTooLong(VELMORA_MAX_DECODE_INPUT + 1, 'A');

  struct Case {
    const char* what;
    int result;
    int expected;
  };
  const Case encodes[] = {
      {"no length", KVX_EncodeWithKey(key, "a", 1, buffer, sizeof buffer, nullptr), VELMORA_RESULT_REFUSED},
      {"NULL text with a length", KVX_EncodeWithKey(key, nullptr, 1, buffer, sizeof buffer, &length),
       VELMORA_RESULT_REFUSED},
      {"NULL empty text", KVX_EncodeWithKey(key, nullptr, 0, buffer, sizeof buffer, &length), VELMORA_RESULT_OK},
      {"longest", KVX_EncodeWithKey(key, longest.data(), longest.size(), buffer, sizeof buffer, &length),
       VELMORA_RESULT_OK},
      {"too long", KVX_EncodeWithKey(key, tooLong.data(), tooLong.size(), buffer, sizeof buffer, &length),
       VELMORA_RESULT_REFUSED},
      {"zero byte", KVX_EncodeWithKey(key, "a\0b", 3, buffer, sizeof buffer, &length), VELMORA_RESULT_ZERO_BYTE},
      {"no buffer", KVX_EncodeWithKey(key, "a", 1, nullptr, 0, &length), VELMORA_RESULT_TOO_SMALL},
      {"not a key", KVX_EncodeWithKey(nullptr, "a", 1, buffer, sizeof buffer, &length), VELMORA_RESULT_NOT_A_KEY},
  };
  for (const Case& c : encodes) EXPECT_EQ(c.result, c.expected) << "encode: " << c.what;
  const unsigned strict = VELMORA_DECODE_STRICT, lenient = VELMORA_DECODE_LENIENT;
  const auto decode = [&](const std::string& hex, unsigned flags) {
    return KVX_DecodeWithKey(key, hex.data(), hex.size(), flags, buffer, sizeof buffer, &length);
  };
  const Case decodes[] = {
      {"own, strict", decode(cipher, strict), VELMORA_RESULT_OK},
      {"own in lower case, strict", decode(lower, strict), VELMORA_RESULT_OK},
      {"another key's, strict", decode(otherCipher, strict), VELMORA_RESULT_NOT_CIPHERTEXT},
      {"another key's, lenient", decode(otherCipher, lenient), VELMORA_RESULT_OK},
      {"ZZ, strict", decode("ZZ", strict), VELMORA_RESULT_NOT_CIPHERTEXT},
      {"ZZ, lenient", decode("ZZ", lenient), VELMORA_RESULT_OK},
      {"empty, strict", decode("", strict), VELMORA_RESULT_NOT_CIPHERTEXT},
      {"empty, lenient", decode("", lenient), VELMORA_RESULT_OK},
      {"a block cut short, strict", decode(cipher.substr(0, 31), strict), VELMORA_RESULT_NOT_CIPHERTEXT},
      {"a block and a digit, strict", decode(cipher + "0", strict), VELMORA_RESULT_NOT_CIPHERTEXT},
      {"a block more, strict", decode(cipher + cipher, strict), VELMORA_RESULT_NOT_CIPHERTEXT},
      {"a digit changed, strict", decode((cipher[5] == '0' ? "1" : "0") + cipher.substr(1), strict),
       VELMORA_RESULT_NOT_CIPHERTEXT},
      {"a line end, strict", decode(cipher + "\n", strict), VELMORA_RESULT_NOT_CIPHERTEXT},
      {"zero byte", decode(cipher.substr(0, 2) + std::string(1, '\0') + cipher.substr(3), lenient),
       VELMORA_RESULT_ZERO_BYTE},
      {"zero byte, strict", decode(cipher.substr(0, 2) + std::string(1, '\0') + cipher.substr(3), strict),
       VELMORA_RESULT_ZERO_BYTE},
      {"too long", decode(hexTooLong, lenient), VELMORA_RESULT_REFUSED},
      {"unknown flag", decode(cipher, 2u), VELMORA_RESULT_REFUSED},
      {"no length", KVX_DecodeWithKey(key, "00", 2, 0, buffer, sizeof buffer, nullptr), VELMORA_RESULT_REFUSED},
      {"NULL text with a length", KVX_DecodeWithKey(key, nullptr, 2, 0, buffer, sizeof buffer, &length),
       VELMORA_RESULT_REFUSED},
      {"no buffer", KVX_DecodeWithKey(key, cipher.data(), cipher.size(), strict, nullptr, 0, &length),
       VELMORA_RESULT_TOO_SMALL},
  };
  for (const Case& c : decodes) EXPECT_EQ(c.result, c.expected) << "decode: " << c.what;
  EXPECT_EQ(length, 6u);  // the last: "hello" and its zero byte needed

  // The five functions never answer the new codes: their own refusals stay what they were.
  int fiveLength = 0;
  EXPECT_EQ(KVX_SetUserInfo(""), VELMORA_RESULT_REFUSED);
  EXPECT_EQ(KVX_EncodeAESCBC(&fiveLength, "x"), VELMORA_RESULT_NOT_READY);
  EXPECT_EQ(KVX_DestroyKey(key), VELMORA_RESULT_OK);
}

TEST(Keys, BufferSizesFromZeroToTheNeededLengthWriteNothingPastTheSize) {
  velmora::testing::GuardedRegion region;
  ASSERT_TRUE(region.Ok());
  const HeldKey key("user");
  const std::string text(40, 't');
  std::string cipher;
  ASSERT_EQ(EncodeWith(key.get(), text, cipher), VELMORA_RESULT_OK);
  // The inputs end at the guard page too: no terminator is looked for.
  const char* guardedText =
      static_cast<const char*>(std::memcpy(region.EndingAtGuard(text.size(), 0), text.data(), text.size()));
  for (std::size_t size = 0; size <= cipher.size() + 1; ++size) {
    char* buffer = region.EndingAtGuard(size, 'x');
    size_t length = 0;
    const int result = KVX_EncodeWithKey(key.get(), text.data(), text.size(), buffer, size, &length);
    EXPECT_EQ(length, cipher.size() + 1);
    if (size < cipher.size() + 1) {
      ASSERT_EQ(result, VELMORA_RESULT_TOO_SMALL) << size;
      EXPECT_EQ(std::string(buffer, size), std::string(size, 'x')) << "written into a buffer too small: " << size;
    } else {
      ASSERT_EQ(result, VELMORA_RESULT_OK);
      EXPECT_EQ(std::string(buffer), cipher);
    }
  }
  (void)guardedText;
  for (std::size_t size = 0; size <= text.size() + 1; ++size) {
    const std::string kept = cipher;
    char* hex = region.EndingAtGuard(kept.size(), 0);
    std::memcpy(hex, kept.data(), kept.size());
    std::string input(hex, kept.size());
    char* buffer = region.EndingAtGuard(size, 'x');
    size_t length = 0;
    const int result =
        KVX_DecodeWithKey(key.get(), input.data(), input.size(), VELMORA_DECODE_STRICT, buffer, size, &length);
    EXPECT_EQ(length, text.size() + 1);
    if (size < text.size() + 1) {
      ASSERT_EQ(result, VELMORA_RESULT_TOO_SMALL) << size;
      EXPECT_EQ(std::string(buffer, size), std::string(size, 'x')) << "written into a buffer too small: " << size;
    } else {
      ASSERT_EQ(result, VELMORA_RESULT_OK);
      EXPECT_EQ(std::string(buffer), text);
    }
  }
  // Inputs that end at the guard page, with no terminator after them, at both limits.
  char* longest = region.EndingAtGuard(VELMORA_MAX_ENCODE_INPUT, 'L');
  static char out[VELMORA_MAX_DECODE_INPUT + 1];
  size_t length = 0;
  EXPECT_EQ(KVX_EncodeWithKey(key.get(), longest, VELMORA_MAX_ENCODE_INPUT, out, sizeof out, &length),
            VELMORA_RESULT_OK);
  const std::string longestCipher(out, length - 1);
  char* hex = region.EndingAtGuard(longestCipher.size(), 'A');
  std::memcpy(hex, longestCipher.data(), longestCipher.size());
  EXPECT_EQ(KVX_DecodeWithKey(key.get(), hex, longestCipher.size(), VELMORA_DECODE_STRICT, out, sizeof out, &length),
            VELMORA_RESULT_OK);
  EXPECT_EQ(length, VELMORA_MAX_ENCODE_INPUT + 1u);
}

TEST(Keys, DestroyedAndForeignKeysAreRefused) {
  VelmoraKey* key = nullptr;
  ASSERT_EQ(KVX_CreateKey(&key, "user", 4), VELMORA_RESULT_OK);
  std::string cipher, text;
  ASSERT_EQ(EncodeWith(key, "text", cipher), VELMORA_RESULT_OK);
  ASSERT_EQ(KVX_DestroyKey(key), VELMORA_RESULT_OK);
  EXPECT_EQ(EncodeWith(key, "text", cipher), VELMORA_RESULT_NOT_A_KEY);
  EXPECT_EQ(DecodeWith(key, cipher, text), VELMORA_RESULT_NOT_A_KEY);
  EXPECT_EQ(KVX_DestroyKey(key), VELMORA_RESULT_NOT_A_KEY);
  EXPECT_EQ(KVX_DestroyKey(nullptr), VELMORA_RESULT_OK);
  // A new key in the freed place does not answer to the old handle.
  const HeldKey next("user");
  EXPECT_NE(next.get(), key);
  EXPECT_EQ(EncodeWith(key, "text", cipher), VELMORA_RESULT_NOT_A_KEY);
  // Pointers that never were keys: the library never follows them.
  int local = 0;
  std::mt19937_64 random(5);
  std::vector<VelmoraKey*> foreign = {reinterpret_cast<VelmoraKey*>(&local),
                                      reinterpret_cast<VelmoraKey*>(static_cast<std::uintptr_t>(-1)),
                                      reinterpret_cast<VelmoraKey*>(std::uintptr_t{1})};
  for (int i = 0; i < 1000; ++i)
    foreign.push_back(reinterpret_cast<VelmoraKey*>(static_cast<std::uintptr_t>(random())));
  for (VelmoraKey* pointer : foreign) {
    if (pointer == next.get()) continue;
    EXPECT_EQ(EncodeWith(pointer, "text", cipher), VELMORA_RESULT_NOT_A_KEY);
    EXPECT_EQ(KVX_DestroyKey(pointer), VELMORA_RESULT_NOT_A_KEY);
  }
  EXPECT_EQ(EncodeWith(next.get(), "text", text), VELMORA_RESULT_OK);
  EXPECT_EQ(text, cipher.empty() ? text : text);
}

// A destroyed key's slot is taken again once the search for a free one has gone round the page,
// so a handle kept after its destruction names the slot of a newer key. It must reach none of
// that key: not its ciphertexts, not its destruction. Nor may a live handle with bits set above
// the handle's own (a pointer-sized value that the library cuts to the handle's width) pass for it.
TEST(Keys, AStaleOrWidenedHandleNeverReachesTheKeyInItsSlot) {
  VelmoraKey* stale = nullptr;
  ASSERT_EQ(KVX_CreateKey(&stale, "old", 3), VELMORA_RESULT_OK);
  ASSERT_EQ(KVX_DestroyKey(stale), VELMORA_RESULT_OK);
  // More keys than a page holds: one of them is in the stale handle's slot.
  std::vector<std::unique_ptr<HeldKey>> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(std::make_unique<HeldKey>("new " + std::to_string(i)));
  std::string cipher, text;
  ASSERT_EQ(EncodeWith(keys.back()->get(), "text", cipher), VELMORA_RESULT_OK);
  EXPECT_EQ(EncodeWith(stale, "text", text), VELMORA_RESULT_NOT_A_KEY);
  EXPECT_EQ(DecodeWith(stale, cipher, text, VELMORA_DECODE_LENIENT), VELMORA_RESULT_NOT_A_KEY);
  EXPECT_EQ(KVX_DestroyKey(stale), VELMORA_RESULT_NOT_A_KEY);
  for (const auto& key : keys) {
    EXPECT_EQ(EncodeWith(key->get(), "text", text), VELMORA_RESULT_OK);
    const auto handle = reinterpret_cast<std::uintptr_t>(key->get());
    for (std::size_t bit = 32; bit < 8 * sizeof handle; ++bit) {
      auto* widened = reinterpret_cast<VelmoraKey*>(handle + (std::uintptr_t{1} << bit));
      EXPECT_EQ(EncodeWith(widened, "text", text), VELMORA_RESULT_NOT_A_KEY) << "bit " << bit;
      EXPECT_EQ(KVX_DestroyKey(widened), VELMORA_RESULT_NOT_A_KEY) << "bit " << bit;
    }
  }
}

// Another key's ciphertext decoded leniently decrypts into a stream of noise whose text ends at
// its first zero byte, if it has one. Whether the text fits or not, and whether the decode works
// in the caller's buffer or in a block of the library's, nothing of the stream past the text is
// left behind, and nothing is written past the buffer's size (each buffer ends at a guard page).
TEST(Keys, ALenientDecodeOfAnotherKeysCiphertextLeavesOnlyItsTextAtEveryBufferSize) {
  velmora::testing::GuardedRegion region;
  ASSERT_TRUE(region.Ok());
  const HeldKey key("user"), other("another user");
  constexpr std::size_t Stream = 48;  // the stream of a 40-byte text's ciphertext
  // Two of the other key's ciphertexts: one whose noise has a zero byte early (a short text and a
  // long rest of the stream), one whose noise has none (a text that fills the whole stream).
  std::string shortText, fullStream;
  for (int i = 0; i < 1000 && (shortText.empty() || fullStream.empty()); ++i) {
    std::string cipher, text;
    // Texts that differ in their first block, so that every block of their noise differs.
    const std::string mine = std::to_string(i) + " is another key's text of 40 bytes";
    ASSERT_EQ(EncodeWith(other.get(), mine.substr(0, 40), cipher), VELMORA_RESULT_OK);
    ASSERT_EQ(cipher.size(), 2 * Stream);
    ASSERT_EQ(DecodeWith(key.get(), cipher, text, VELMORA_DECODE_LENIENT), VELMORA_RESULT_OK);
    if (text.size() == Stream && fullStream.empty()) fullStream = cipher;
    if (text.size() < Stream / 2 && shortText.empty()) shortText = cipher;
  }
  ASSERT_FALSE(shortText.empty());
  ASSERT_FALSE(fullStream.empty());
  for (const std::string* hex : {&shortText, &fullStream}) {
    std::string expected;
    ASSERT_EQ(DecodeWith(key.get(), *hex, expected, VELMORA_DECODE_LENIENT), VELMORA_RESULT_OK);
    for (std::size_t size = 0; size <= Stream + 2; ++size) {
      char* buffer = region.EndingAtGuard(size, 'x');
      size_t length = 0;
      velmora::testing::HeapWatch::Reset();
      velmora::testing::HeapWatch::CheckWipes(true);
      const int result =
          KVX_DecodeWithKey(key.get(), hex->data(), hex->size(), VELMORA_DECODE_LENIENT, buffer, size, &length);
      velmora::testing::HeapWatch::CheckWipes(false);
      EXPECT_EQ(velmora::testing::HeapWatch::UnwipedFrees(), 0) << "a block freed unwiped, size " << size;
      EXPECT_EQ(length, expected.size() + 1);
      if (size < expected.size() + 1) {
        ASSERT_EQ(result, VELMORA_RESULT_TOO_SMALL) << size;
        EXPECT_EQ(std::string(buffer, size), std::string(size, 'x')) << "written into a buffer too small: " << size;
        continue;
      }
      ASSERT_EQ(result, VELMORA_RESULT_OK) << size;
      EXPECT_EQ(std::string(buffer), expected) << size;
      // Past the text's zero: the buffer's own bytes or zeros, none of the stream's.
      const std::size_t end = std::max(length, std::min(size, Stream));
      EXPECT_EQ(std::string(buffer + length, buffer + end).find_first_not_of(std::string("x\0", 2)), std::string::npos)
          << "the stream left past the text, size " << size;
    }
  }
}

// A host may decode into a buffer that overlaps the ciphertext, wholly or partly, on either
// side: the text comes out whole wherever the buffer starts.
TEST(Keys, ADecodeIntoABufferOverlappingTheCiphertextGivesTheText) {
  const HeldKey key("user");
  const std::string text(40, 't');
  std::string cipher;
  ASSERT_EQ(EncodeWith(key.get(), text, cipher), VELMORA_RESULT_OK);
  constexpr std::ptrdiff_t At = 100;  // where the ciphertext lies in the memory
  char memory[400];
  for (std::ptrdiff_t shift = -60; shift <= static_cast<std::ptrdiff_t>(cipher.size()) + 4; ++shift) {
    for (const unsigned flags : {VELMORA_DECODE_STRICT, VELMORA_DECODE_LENIENT}) {
      std::memset(memory, 'x', sizeof memory);
      std::memcpy(memory + At, cipher.data(), cipher.size());
      char* buffer = memory + At + shift;
      size_t length = 0;
      ASSERT_EQ(KVX_DecodeWithKey(key.get(), memory + At, cipher.size(), flags, buffer,
                                  sizeof memory - static_cast<std::size_t>(At + shift), &length),
                VELMORA_RESULT_OK)
          << shift;
      EXPECT_EQ(std::string(buffer), text) << "the buffer at " << shift << " from the ciphertext, flags " << flags;
    }
  }
}

TEST(Keys, ThousandsOfKeysLiveAtOnceAndEachIsWipedWhenDestroyed) {
  using velmora::testing::HeapWatch;
  std::vector<VelmoraKey*> keys(3000);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string user = "user " + std::to_string(i);
    ASSERT_EQ(KVX_CreateKey(&keys[i], user.data(), user.size()), VELMORA_RESULT_OK);
  }
  std::string first, cipher;
  ASSERT_EQ(EncodeWith(keys[0], "same", first), VELMORA_RESULT_OK);
  for (std::size_t i = 1; i < keys.size(); i += 97) {
    ASSERT_EQ(EncodeWith(keys[i], "same", cipher), VELMORA_RESULT_OK);
    EXPECT_NE(cipher, first);
  }
  HeapWatch::Reset();
  HeapWatch::CheckWipes(true);
  for (VelmoraKey* key : keys) ASSERT_EQ(KVX_DestroyKey(key), VELMORA_RESULT_OK);
  HeapWatch::CheckWipes(false);
  EXPECT_EQ(HeapWatch::UnwipedFrees(), 0);
}

#if !defined(_WIN32)

// The library's allocations go through the test program's operator new on Linux alone.
// Only where the library's blocks come from the program's heap functions (the sanitizer builds):
// the library that ships has its own.
bool Watched() {
#if defined(VELMORA_LIBRARY_OWN_HEAP)
  return false;
#else
  return velmora::testing::HeapWatch::Active();
#endif
}

// A decode into a buffer that holds the whole stream works there: it takes no heap block (a
// thread the system ends inside the heap at exit can leave the heap's lock held), writes
// nothing past the stream and its terminator, and leaves no other bytes of the stream behind
// the text; one strict refuses is cleared again. Decoding where the ciphertext is still works.
TEST(Keys, ADecodeIntoABufferThatHoldsTheStreamTakesNoHeapBlockAndLeavesOnlyTheText) {
  if (!Watched()) GTEST_SKIP() << "the library's allocations are not the test allocator's";
  using velmora::testing::HeapWatch;
  const HeldKey key("user"), other("another user");
  const std::string text(40, 't');  // three blocks: a stream of 48 bytes
  constexpr std::size_t Stream = 48;
  std::string cipher, foreign;
  ASSERT_EQ(EncodeWith(key.get(), text, cipher), VELMORA_RESULT_OK);
  ASSERT_EQ(EncodeWith(other.get(), "another key's text of 40 bytes or so....", foreign), VELMORA_RESULT_OK);
  const struct {
    const char* what;
    const std::string& hex;
    unsigned flags;
    int result;
  } cases[] = {{"own, strict", cipher, VELMORA_DECODE_STRICT, VELMORA_RESULT_OK},
               {"own, lenient", cipher, VELMORA_DECODE_LENIENT, VELMORA_RESULT_OK},
               {"another key's, lenient", foreign, VELMORA_DECODE_LENIENT, VELMORA_RESULT_OK},
               {"another key's, strict", foreign, VELMORA_DECODE_STRICT, VELMORA_RESULT_NOT_CIPHERTEXT}};
  for (const auto& c : cases) {
    for (const std::size_t size : {Stream + 1, sizeof(char[200])}) {
      char buffer[200];
      std::memset(buffer, 'x', sizeof buffer);
      size_t length = 0;
      HeapWatch::Reset();
      const int result = KVX_DecodeWithKey(key.get(), c.hex.data(), c.hex.size(), c.flags, buffer, size, &length);
      EXPECT_EQ(HeapWatch::Allocations(), 0) << c.what << ", " << size;
      ASSERT_EQ(result, c.result) << c.what;
      const std::size_t end = result == VELMORA_RESULT_OK ? std::min(length, Stream) : 0;  // past the text's zero
      if (result == VELMORA_RESULT_OK && &c.hex == &cipher) {
        EXPECT_EQ(std::string(buffer), text) << c.what;
      }
      // Past the text: the buffer's own bytes or zeros, none of the stream's.
      EXPECT_EQ(std::string(buffer + end, buffer + Stream).find_first_not_of(std::string("x\0", 2)), std::string::npos)
          << c.what;
      EXPECT_EQ(std::string(buffer + Stream + 1, buffer + sizeof buffer), std::string(sizeof buffer - Stream - 1, 'x'))
          << c.what;
    }
  }
  char overlapping[200];
  std::memcpy(overlapping, cipher.data(), cipher.size());
  size_t length = 0;
  ASSERT_EQ(KVX_DecodeWithKey(key.get(), overlapping, cipher.size(), VELMORA_DECODE_STRICT, overlapping,
                              sizeof overlapping, &length),
            VELMORA_RESULT_OK);
  EXPECT_EQ(std::string(overlapping), text);
}

int InChild(const std::function<int()>& body, int seconds = 20) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -2;
  for (int waited = 0; waited < seconds * 1000; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(1000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

constexpr int AliveKeys = 50, UsingThreads = 4;
// Plain static storage: nothing of the test's own may be destroyed at the exit.
char exitText[1000];
// What a key holds on the heap: its own block and its three texts.
constexpr long BlocksPerKey = 4;

// Runs after the tear-downs: every key that no thread was using at that moment was wiped and
// freed, and a new key is refused.
extern "C" void CheckKeysAfterTheTearDown() {
  using velmora::testing::HeapWatch;
  if (HeapWatch::UnwipedFrees() != 0) _exit(3);
  if (HeapWatch::Live() > -(AliveKeys - UsingThreads) * BlocksPerKey) _exit(4);
  VelmoraKey* key = nullptr;
  if (KVX_CreateKey(&key, "late", 4) != VELMORA_RESULT_NOT_READY) _exit(5);
}

TEST(Process, KeysAliveAtExitAreWipedAndFreedWhileThreadsStillUseThem) {
  if (!Watched()) GTEST_SKIP() << "the library's allocations are not the test allocator's";
  const int runs = VELMORA_SANITIZED ? 4 : 20;
  for (int run = 0; run < runs; ++run) {
    const int status = InChild([] {
      using velmora::testing::HeapWatch;
      std::atexit(CheckKeysAfterTheTearDown);
      static VelmoraKey* keys[AliveKeys];
      std::memset(exitText, 'e', sizeof exitText);
      for (int i = 0; i < AliveKeys; ++i) {
        const std::string user = "alive " + std::to_string(i);
        if (KVX_CreateKey(&keys[i], user.data(), user.size()) != VELMORA_RESULT_OK) return 1;
      }
      static std::atomic<int> started{0};
      for (int t = 0; t < UsingThreads; ++t) {
        std::thread([t] {
          for (int i = 0;; ++i) {
            char buffer[2 * VELMORA_MAX_DECODE_INPUT];
            size_t length = 0;
            const int result =
                KVX_EncodeWithKey(keys[(t + i) % AliveKeys], exitText, sizeof exitText, buffer, sizeof buffer, &length);
            if (result != VELMORA_RESULT_OK && result != VELMORA_RESULT_NOT_A_KEY) _exit(6);
            if (i == 0) ++started;
          }
        }).detach();
      }
      while (started.load() < UsingThreads) std::this_thread::yield();
      // From here on, the frees are the tear-downs' (the threads allocate nothing).
      HeapWatch::Reset();
      HeapWatch::CheckWipes(true);
      std::exit(0);
    });
    ASSERT_EQ(status, 0) << "run " << run << (status == -1 ? ": the exit hung" : "");
  }
}

// A child forked while other threads create keys may find the registry's lock taken by a thread
// it does not have; the lock must come to the child free. The threads keep thousands of keys
// alive, so that each creation holds the lock for its search through the slots and a fork often
// comes while one does. Every child gets 10 seconds from its fork, however loaded the machine:
// one that has not ended by then is counted as hung.
TEST(Process, AChildForkedWhileThreadsCreateKeysCanCreateOne) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
    GTEST_SKIP() << "forked children under valgrind neither exit cleanly nor in time";
  }
  std::vector<VelmoraKey*> alive(20000);
  for (VelmoraKey*& key : alive) ASSERT_EQ(KVX_CreateKey(&key, "alive", 5), VELMORA_RESULT_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < 2; ++t) {
    creators.emplace_back([&] {
      ++running;
      while (!stop.load()) {
        VelmoraKey* key = nullptr;
        if (KVX_CreateKey(&key, "creator", 7) == VELMORA_RESULT_OK) (void)KVX_DestroyKey(key);
      }
    });
  }
  while (running.load() < 2) std::this_thread::yield();
  constexpr int Children = 200;
  constexpr auto Patience = std::chrono::seconds(10);
  struct Child {
    pid_t pid;
    std::chrono::steady_clock::time_point forked;
    int status;  // -1 while running
  };
  std::vector<Child> children;
  for (int i = 0; i < Children; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      VelmoraKey* key = nullptr;
      _exit(KVX_CreateKey(&key, "child", 5) == VELMORA_RESULT_OK && KVX_DestroyKey(key) == VELMORA_RESULT_OK ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back({pid, std::chrono::steady_clock::now(), -1});
  }
  stop = true;
  for (std::thread& creator : creators) creator.join();
  int hung = 0, failed = 0;
  for (Child& child : children) {
    while (child.status == -1) {
      int status = 0;
      if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
        child.status = status;
      } else if (std::chrono::steady_clock::now() - child.forked > Patience) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
        child.status = 0;
        ++hung;
        break;
      } else {
        usleep(1000);
      }
    }
    if (child.status != -1 && !(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)) ++failed;
  }
  for (VelmoraKey* key : alive) EXPECT_EQ(KVX_DestroyKey(key), VELMORA_RESULT_OK);
  EXPECT_EQ(hung, 0) << "of " << Children << " children";
  EXPECT_EQ(failed, 0) << "of " << Children << " children";
}

TEST(Process, KeysAliveAtUnloadAreWipedAndFreed) {
  if (!Watched()) GTEST_SKIP() << "the library's allocations are not the test allocator's";
  // A copy of the library under another name loads as a second library, which dlclose unloads.
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&KVX_CreateKey), &info), 0);
  char folder[] = "/tmp/velmora-unload-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string copy = std::string(folder) + "/libVelmoraCopy.so";
  {
    std::ifstream from(info.dli_fname, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
  }
  const int status = InChild([&copy] {
    using velmora::testing::HeapWatch;
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 1;
    const auto create = reinterpret_cast<KVX_CreateKey_Function>(dlsym(library, "KVX_CreateKey"));
    const auto destroy = reinterpret_cast<KVX_DestroyKey_Function>(dlsym(library, "KVX_DestroyKey"));
    if (create == nullptr || destroy == nullptr || create == &KVX_CreateKey) return 2;
    VelmoraKey* key = nullptr;
    if (create(&key, "warm", 4) != VELMORA_RESULT_OK || destroy(key) != VELMORA_RESULT_OK) return 3;
    HeapWatch::Reset();
    HeapWatch::CheckWipes(true);
    for (int i = 0; i < 50; ++i) {
      if (create(&key, "alive at unload", 15) != VELMORA_RESULT_OK) return 4;
    }
    if (HeapWatch::Live() < 50) return 5;
    dlclose(library);
    if (HeapWatch::UnwipedFrees() != 0) return 6;
    // Every key's blocks went; what stays is at most the registry's page (its memory is kept
    // for calls that may still be in flight) and none of it is a key's.
    if (HeapWatch::Live() > 0) return 7;
    return 0;
  });
  std::remove(copy.c_str());
  rmdir(folder);
  EXPECT_EQ(status, 0);
}

#endif

}  // namespace

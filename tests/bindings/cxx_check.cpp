// The C++ header's check program; check_binding.sh runs it and says what it must print. Built
// as C++17 and, by cxx_test.sh, as C++20 too (the char8_t overloads).
#include "Velmora.hpp"

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void Fail(const std::string& what) {
  std::cerr << "FAILED: " << what << '\n';
  ++failures;
}

// "ok", or the code and the name of the exception class that came, which must be the class of
// that code (compared through the error_code as a host would).
std::string Outcome(const std::function<void()>& call, std::string* message = nullptr) {
  const auto named = [&](const velmora::Error& error, const char* name, velmora::Result result) {
    if (message != nullptr) *message = error.what();
    const bool matches = error.code() == result && error.code().category() == velmora::Category();
    return std::to_string(error.code().value()) + " " + (matches ? name : "WrongClass");
  };
  try {
    call();
    return "ok";
  } catch (const velmora::NotReadyError& error) {
    return named(error, "NotReady", velmora::Result::NotReady);
  } catch (const velmora::RefusedError& error) {
    return named(error, "Refused", velmora::Result::Refused);
  } catch (const velmora::OutOfMemoryError& error) {
    return named(error, "OutOfMemory", velmora::Result::OutOfMemory);
  } catch (const velmora::TooSmallError& error) {
    return named(error, "TooSmall", velmora::Result::TooSmall);
  } catch (const velmora::ZeroByteError& error) {
    return named(error, "ZeroByte", velmora::Result::ZeroByte);
  } catch (const velmora::NotCiphertextError& error) {
    return named(error, "NotCiphertext", velmora::Result::NotCiphertext);
  } catch (const velmora::NotAKeyError& error) {
    return named(error, "NotAKey", velmora::Result::NotAKey);
  } catch (const velmora::Error& error) {
    return named(error, "Unknown", error.result());
  }
}

// The outcome, and the message naming what was refused.
void Expect(const std::string& what, const std::string& expected, const std::string& saying,
            const std::function<void()>& call) {
  std::string message;
  const std::string got = Outcome(call, &message);
  if (got != expected) Fail(what + ": " + got + ", expected " + expected);
  if (message.find(saying) == std::string::npos)
    Fail(what + ": the message \"" + message + "\" does not say " + saying);
}

// The five functions' ciphertext of a text, for the user text last set with KVX_SetUserInfo.
std::string FiveEncode(const std::string& text) {
  int length = 0;
  if (KVX_EncodeAESCBC(&length, text.c_str()) != VELMORA_RESULT_OK) return "(failed)";
  std::string ciphertext(static_cast<std::size_t>(length), '\0');
  if (KVX_GetEncodedData(&ciphertext[0]) != VELMORA_RESULT_OK) return "(failed)";
  ciphertext.resize(static_cast<std::size_t>(length) - 1);
  return ciphertext;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return text;
}

void Refusals(const velmora::Key& key) {
  const std::string block(32, '0');
  const std::string zeroed = block + std::string(1, '\0') + block;
  struct Case {
    const char* what;
    const char* expected;
    const char* saying;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"key of an empty user text", "2 Refused", "the user text is empty", [] { velmora::Key(""); }},
      {"key of a user text with a zero byte", "5 ZeroByte", "user text holds a zero byte",
       [] { velmora::Key(std::string("a\0b", 3)); }},
      {"key: text over 4096 bytes", "2 Refused", "the text is 4097 bytes",
       [&] { key.Encrypt(std::string(4097, 'a')); }},
      {"key: text with a zero byte", "5 ZeroByte", "the text holds a zero byte",
       [&] { key.Encrypt(std::string("a\0b", 3)); }},
      {"key: ciphertext over 8224 characters", "2 Refused", "the ciphertext is 8225 characters",
       [&] { key.Decrypt(std::string(8225, '0')); }},
      {"key: ciphertext with a zero byte", "5 ZeroByte", "the ciphertext holds a zero byte",
       [&] { key.Decrypt(zeroed, velmora::Decoding::Lenient); }},
      {"key: strict decrypt of non-hexadecimal", "6 NotCiphertext", "not one this key makes",
       [&] { key.Decrypt("ZZ"); }},
      {"key: strict decrypt of a part block", "6 NotCiphertext", "(31 characters)",
       [&] { key.Decrypt(key.Encrypt("x").substr(1)); }},
      {"key: lenient decrypt of non-hexadecimal", "ok", "", [&] { key.Decrypt("ZZ", velmora::Decoding::Lenient); }},
      // The calls of 1.0: the key's rule for a ciphertext, 1.0's for a zero byte.
      {"text over 4096 bytes", "2 Refused", "the text is 4097 bytes", [] { velmora::Encrypt(std::string(4097, 'a')); }},
      {"ciphertext over 8224 characters", "2 Refused", "the ciphertext is 8225 characters",
       [] { velmora::Decrypt(std::string(8225, '0')); }},
      {"text with a zero byte", "2 Refused", "the text holds a zero byte",
       [] { velmora::Encrypt(std::string("a\0b", 3)); }},
      {"user text with a zero byte", "2 Refused", "the user text holds a zero byte",
       [] { velmora::SetUserText(std::string("a\0b", 3)); }},
      {"ciphertext with a zero byte", "2 Refused", "the ciphertext holds a zero byte",
       [&] { velmora::Decrypt(zeroed); }},
      {"strict decrypt of non-hexadecimal", "6 NotCiphertext", "not one this key makes",
       [] { velmora::Decrypt("ZZ"); }},
      {"strict decrypt of a part block", "6 NotCiphertext", "(31 characters)",
       [&] { velmora::Decrypt(key.Encrypt("x").substr(1)); }},
      {"lenient decrypt of non-hexadecimal", "ok", "", [] { velmora::Decrypt("ZZ", velmora::Decoding::Lenient); }},
  };
  for (const Case& c : cases) Expect(c.what, c.expected, c.saying, c.call);
}

// A key moved from answers NotAKey, the one moved to works, and a destroyed key's handle is dead
// in the library.
void Moves(const std::string& user, const std::string& expected) {
  velmora::Key first(user);
  const VelmoraKey* handle = first.Handle();
  velmora::Key second(std::move(first));
  if (second.Encrypt("hello") != expected) Fail("a key moved into a new one");
  Expect("a key moved from", "7 NotAKey", "not a live key",
         [&] { first.Encrypt("hello"); });  // NOLINT(bugprone-use-after-move)
  velmora::Key third("someone else");
  third = std::move(second);
  if (third.Handle() != handle || third.Encrypt("hello") != expected) Fail("a key moved over another");
  Expect("a key moved over another, moved from", "7 NotAKey", "not a live key",
         [&] { second.Decrypt("00"); });  // NOLINT
  { velmora::Key last(std::move(third)); }
  char buffer[64];
  std::size_t length = 0;
  if (KVX_EncodeWithKey(handle, "x", 1, buffer, sizeof buffer, &length) != VELMORA_RESULT_NOT_A_KEY) {
    Fail("a Key's handle still lives after the Key is gone");
  }
}

// 4 threads on one key and on the calls of 1.0 (whose key a fifth keeps replacing), while 2
// more use the five functions, as another module of the process may: no thread sees another's
// result. Texts of different lengths in each thread, so that one copied out for another thread
// shows as a wrong text (or overruns, which the sanitizers and the lengths then tell).
void Threads(const std::string& user, const velmora::Key& key, const std::vector<std::string>& texts,
             const std::vector<std::string>& ciphertexts) {
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::mutex fiveMutex;  // the other module's own lock, as its two calls need
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::size_t k = (t + static_cast<std::size_t>(i)) % texts.size();
        try {
          if (key.Encrypt(texts[k]) != ciphertexts[k]) ++wrong;
          if (key.Decrypt(ciphertexts[k]) != texts[k]) ++wrong;
          if (velmora::Encrypt(texts[k]) != ciphertexts[k]) ++wrong;
          if (velmora::Decrypt(ciphertexts[k]) != texts[k]) ++wrong;
        } catch (const velmora::Error& error) {
          std::cerr << error.what() << '\n';
          ++wrong;
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!done) velmora::SetUserText(user);
  });
  for (std::size_t t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; !done; ++i) {
        const std::lock_guard<std::mutex> lock(fiveMutex);
        const std::string text(1 + (i * 37 + t * 1000) % 3000, 'q');
        if (FiveEncode(text) == "(failed)") ++wrong;
      }
    });
  }
  for (std::size_t t = 0; t < 4; ++t) threads[t].join();
  done = true;
  for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();
  if (wrong != 0) Fail(std::to_string(wrong.load()) + " wrong results from threads at once");
}

int Real(const std::string& user, const std::string& textsFile) {
  Expect("encrypt before a user text", "1 NotReady", "no user text set", [] { velmora::Encrypt("x"); });
  Expect("decrypt before a user text", "1 NotReady", "no user text set",
         [] { velmora::Decrypt(std::string(32, '0')); });
  Expect("empty user text", "2 Refused", "the user text is empty", [] { velmora::SetUserText(""); });
  velmora::SetUserText(user);
  if (KVX_SetUserInfo(user.c_str()) != VELMORA_RESULT_OK) Fail("KVX_SetUserInfo");
  if (velmora::Version() != VELMORA_VERSION_NUMBER) Fail("the version is " + std::to_string(velmora::Version()));

  const velmora::Key key(user);
  std::vector<std::string> texts, ciphertexts;
  std::ifstream file(textsFile, std::ios::binary);
  for (std::string line; std::getline(file, line);) texts.push_back(line);
  for (const std::string& text : texts) {
    const std::string what = " of a text of " + std::to_string(text.size()) + " bytes";
    const std::string ciphertext = velmora::Encrypt(text);
    if (key.Encrypt(text) != ciphertext || FiveEncode(text) != ciphertext) {
      Fail("the key's, the calls' of 1.0 and the five functions' ciphertexts" + what + " differ");
    }
    if (velmora::Decrypt(ciphertext) != text || velmora::Decrypt(Lower(ciphertext)) != text) Fail("round trip" + what);
    if (key.Decrypt(ciphertext) != text || key.Decrypt(Lower(ciphertext)) != text) Fail("the key's round trip" + what);
    ciphertexts.push_back(ciphertext);
    std::cout << ciphertext << '\n';
  }

#if VELMORA_HPP_CHAR8
  const velmora::Key eight(u8"Jürgen");
  const char8_t* const pointer = u8"Grüße";
  if (eight.Encrypt(u8"Grüße") != velmora::Key("J\xC3\xBCrgen")
                                      .Encrypt("Gr\xC3\xBC\xC3\x9F"
                                               "e") ||
      eight.Encrypt(std::u8string_view(u8"Grüße")) != eight.Encrypt(pointer)) {
    Fail("the char8_t overloads give other ciphertexts than the same UTF-8 bytes");
  }
  Expect("a null char8_t text", "2 Refused", "null pointer",
         [&] { eight.Encrypt(static_cast<const char8_t*>(nullptr)); });
  // The calls of 1.0 take the same char8_t texts; the module's key is put back after.
  velmora::SetUserText(u8"Jürgen");
  if (velmora::Encrypt(u8"Grüße") != eight.Encrypt(pointer) ||
      velmora::Encrypt(std::u8string_view(u8"Grüße")) != eight.Encrypt(pointer) ||
      velmora::Encrypt(pointer) != eight.Encrypt(pointer)) {
    Fail("the calls of 1.0 give other ciphertexts of a char8_t text than the key");
  }
  velmora::SetUserText(std::u8string_view(u8"Jürgen"));
  if (velmora::Decrypt(eight.Encrypt(pointer)) != reinterpret_cast<const char*>(pointer)) {
    Fail("a char8_t user text of the calls of 1.0");
  }
  Expect("a null char8_t text for the calls of 1.0", "2 Refused", "null pointer",
         [] { velmora::Encrypt(static_cast<const char8_t*>(nullptr)); });
  Expect("a null char8_t user text", "2 Refused", "null pointer",
         [] { velmora::SetUserText(static_cast<const char8_t*>(nullptr)); });
  velmora::SetUserText(user);
#endif

  // Another key's ciphertexts: strict (the key's and the calls' of 1.0) refuses all but about 1
  // in 300 of them; lenient decrypts them into bytes, as the five functions do.
  const velmora::Key other(user + " and someone else");
  int accepted = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string foreign = other.Encrypt("text " + std::to_string(i));
    if (Outcome([&] { key.Decrypt(foreign); }) != "6 NotCiphertext") ++accepted;
    if (Outcome([&] { velmora::Decrypt(foreign); }) != "6 NotCiphertext") ++accepted;
    if (Outcome([&] {
          key.Decrypt(foreign, velmora::Decoding::Lenient);
          velmora::Decrypt(foreign, velmora::Decoding::Lenient);
        }) != "ok") {
      Fail("a lenient decrypt of another key's ciphertext");
    }
  }
  if (accepted > 3) Fail("a strict decrypt took " + std::to_string(accepted) + " of 32 other key's ciphertexts");

  Refusals(key);
  Moves(user, key.Encrypt("hello"));
  Threads(user, key, texts, ciphertexts);
  return failures == 0 ? 0 : 1;
}

// Against the stand-in: the calls of 1.0, each code as its class.
int Failing() {
  std::cout << Outcome([] { velmora::SetUserText("u"); }) << '\n';
  for (int round = 0; round < 2; ++round) {
    std::cout << Outcome([] { velmora::Encrypt("x"); }) << '\n';
    std::cout << Outcome([] { velmora::Decrypt("00"); }) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "real") return Real(arguments[1], arguments[2]);
    if (arguments.size() == 1 && arguments[0] == "fail") return Failing();
    std::cerr << "usage: cxx_check real USER_TEXT TEXTS_FILE | cxx_check fail\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "FAILED: " << error.what() << '\n';
    return 1;
  }
}

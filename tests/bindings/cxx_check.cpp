// The C++ header's check program; check_binding.sh runs it and says what it must print.
#include "Velmora.hpp"

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void Fail(const std::string& what) {
  std::cerr << "FAILED: " << what << '\n';
  ++failures;
}

// "ok", or the code and the name the header gives it, compared through the error_code as a
// host would.
std::string Outcome(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const velmora::Error& error) {
    const char* name = error.code() == velmora::Result::NotReady      ? "NotReady"
                       : error.code() == velmora::Result::Refused     ? "Refused"
                       : error.code() == velmora::Result::OutOfMemory ? "OutOfMemory"
                                                                      : "Unknown";
    return std::to_string(static_cast<int>(error.result())) + " " + name;
  }
}

void Expect(const std::string& what, const std::string& expected, const std::function<void()>& call) {
  const std::string got = Outcome(call);
  if (got != expected) Fail(what + ": " + got + ", expected " + expected);
}

int Real(const std::string& user, const std::string& textsFile) {
  const std::string block(32, '0');
  Expect("encrypt before a user text", "1 NotReady", [] { velmora::Encrypt("x"); });
  Expect("decrypt before a user text", "1 NotReady", [&] { velmora::Decrypt(block); });
  Expect("empty user text", "2 Refused", [] { velmora::SetUserText(""); });
  velmora::SetUserText(user);

  std::vector<std::string> texts, ciphertexts;
  std::ifstream file(textsFile, std::ios::binary);
  for (std::string line; std::getline(file, line);) texts.push_back(line);
  for (const std::string& text : texts) {
    const std::string ciphertext = velmora::Encrypt(text);
    if (velmora::Decrypt(ciphertext) != text) Fail("round trip of a text of " + std::to_string(text.size()) + " bytes");
    std::string lower = ciphertext;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (velmora::Decrypt(lower) != text) Fail("lower-case ciphertext of " + std::to_string(text.size()) + " bytes");
    ciphertexts.push_back(ciphertext);
    std::cout << ciphertext << '\n';
  }

  Expect("text over 4096 bytes", "2 Refused", [] { velmora::Encrypt(std::string(4097, 'a')); });
  Expect("ciphertext over 8224 characters", "2 Refused", [] { velmora::Decrypt(std::string(8225, '0')); });
  Expect("text with a zero byte", "2 Refused", [] { velmora::Encrypt(std::string("a\0b", 3)); });
  Expect("user text with a zero byte", "2 Refused", [] { velmora::SetUserText(std::string("a\0b", 3)); });
  Expect("ciphertext with a zero byte", "2 Refused", [&] { velmora::Decrypt(block + std::string(1, '\0') + block); });

  // Texts of different lengths in each thread, so that a result copied out for another
  // thread shows as a wrong text (or overruns, which the lengths would then tell).
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::size_t k = (t + static_cast<std::size_t>(i)) % texts.size();
        try {
          if (velmora::Encrypt(texts[k]) != ciphertexts[k]) ++wrong;
          if (velmora::Decrypt(ciphertexts[k]) != texts[k]) ++wrong;
        } catch (const velmora::Error&) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (wrong != 0) Fail(std::to_string(wrong.load()) + " wrong results from 8 threads at once");
  return failures == 0 ? 0 : 1;
}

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
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 3 && arguments[0] == "real") return Real(arguments[1], arguments[2]);
  if (arguments.size() == 1 && arguments[0] == "fail") return Failing();
  std::cerr << "usage: cxx_check real USER_TEXT TEXTS_FILE | cxx_check fail\n";
  return 2;
}

// A host that uses every part of Velmora.hpp, for the compilers that build it here but whose
// programs cannot run here (clang-cl in the MSVC ABI, mingw-w64 in either thread model):
// cxx_test.sh compiles it, as C++17 and as C++20.
#include "Velmora.hpp"

#if defined(VELMORA_EXPECT_MSVC) && !defined(_MSC_VER)
#error not the MSVC ABI
#endif
#if __cplusplus >= 202002L || (defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)
#if !VELMORA_HPP_CHAR8
#error C++20 without the char8_t overloads
#endif
#endif

int main() {
  try {
    velmora::Key key("alice");
    velmora::Key moved(std::move(key));
    key = velmora::Key(std::string("bob"));
    std::string ciphertext = moved.Encrypt("x");
#if VELMORA_HPP_CHAR8
    ciphertext = velmora::Key(u8"Jürgen").Encrypt(u8"Grüße");
    const char8_t* text = u8"x";
    ciphertext = moved.Encrypt(text);
    velmora::SetUserText(u8"Jürgen");
    ciphertext = velmora::Encrypt(u8"Grüße");
#endif
    velmora::SetUserText("u");
    const bool same = velmora::Decrypt(velmora::Encrypt("x")) == moved.Decrypt(ciphertext, velmora::Decoding::Lenient);
    return same && velmora::Version() >= 10000 ? 0 : 1;
  } catch (const velmora::NotCiphertextError&) {
    return 2;
  } catch (const velmora::Error& error) {
    return error.code() == velmora::Result::NotReady ? 3 : 4;
  }
}

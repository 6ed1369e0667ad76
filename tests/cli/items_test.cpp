// The items alone, without a process: the ciphertext checks, strict and lenient decoding,
// re-encryption and the one-a-line rule.
#include "items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::cli {
namespace {

// Runs the item functions in memory with fixed keys and strings, so a failure points at their own
// rules and not at files or arguments. They report through an Outcome: an empty problem means
// success, and kind separates a malformed input from one that another key made. The decode and
// rekey tests share the one known ciphertext below, which belongs to this identifier together with
// alice; changing either string breaks them. The length passed beside an item is its full length,
// which may exceed the bytes held.
constexpr const char* Id = "7806f85a-1b1a-453d-bb46-ca72aea6893a";
// 'Hello, Velmora!' under Id and the user text alice (the project's own model).
constexpr const char* Hello = "0905CFB50588C54F6C99B581E8EA781E";

TEST(Items, CiphertextProblemSaysWhereTheInputStopsBeingOne) {
  const struct {
    std::string hex;
    const char* part;  // nullptr: a ciphertext
  } cases[] = {
      {"", "the input is empty"},
      {"ZZZZ", "'Z' at offset 0 is not a hexadecimal digit"},
      {"ABC", "the last, 'C' at offset 2, has no pair"},
      {"8A04 F284", "a space at offset 4"},
      {"00\r", "a carriage return at offset 2"},
      {std::string("0\x01"), "byte 0x01 at offset 1"},
      {std::string(30, 'A'), "whole blocks of 32"},
      {std::string(32, '0') + std::string(15, 'b') + "C",
       "48 hexadecimal digits, and a ciphertext is whole blocks of 32: "
       "the last block, from 'b' at offset 32, has 16 digits"},
      {std::string(40, 'F') + "G" + std::string(23, 'F'), "'G' at offset 40 is not a hexadecimal digit"},
      {std::string(63, 'f') + "g", "'g' at offset 63 is not a hexadecimal digit"},
      {std::string(32, 'a'), nullptr},
      {std::string(64, 'F'), nullptr},
  };
  // The tables need a distinctive fragment and not the whole message. In the 48-digit row, 32
  // zeros fill one block, so the last block starts at offset 32 with 16 digits. In the row with G
  // at offset 40 the length is a whole 64, so the digit alone is at fault.
  for (const auto& c : cases) {
    const std::string problem = CiphertextProblem(c.hex);
    if (c.part == nullptr) {
      EXPECT_EQ(problem, "") << c.hex;
    } else {
      EXPECT_NE(problem.find(c.part), std::string::npos) << c.hex << ": " << problem;
    }
  }
}

TEST(Items, StrictDecodeTakesOnlyWhatTheKeyMade) {
  Key alice(Id, "alice");
  Key bob(Id, "bob");
  const Outcome decoded = DecodeItem(alice, Hello, 32, false);
  EXPECT_EQ(decoded.problem, "");
  EXPECT_EQ(decoded.result, "Hello, Velmora!");
  EXPECT_EQ(DecodeItem(alice, "0905cfb50588c54f6c99b581e8ea781e", 32, false).result, "Hello, Velmora!");

  // A wrong key must be told apart from bad input, and must leave no bytes in result that a caller
  // could take for text.
  const Outcome wrong = DecodeItem(bob, Hello, 32, false);
  EXPECT_EQ(wrong.kind, Outcome::WrongKey);
  EXPECT_EQ(wrong.result, "");
  // Changing the last digit from E to F keeps 32 valid digits, so the form checks pass and the
  // damage shows up as WrongKey. ZZ below fails on form and is Refused.
  std::string damaged = Hello;
  damaged[31] = 'F';
  EXPECT_EQ(DecodeItem(alice, damaged, 32, false).kind, Outcome::WrongKey);
  EXPECT_EQ(DecodeItem(alice, "ZZ", 2, false).kind, Outcome::Refused);

  // The library's own rule decodes anything.
  EXPECT_EQ(DecodeItem(bob, Hello, 32, true).problem, "");
  // Lenient decoding still gives the text of the leading whole block when two non-hexadecimal
  // characters follow, 34 in all.
  EXPECT_EQ(DecodeItem(alice, std::string(Hello) + "ZZ", 34, true).result, "Hello, Velmora!");
}

TEST(Items, LimitsAndZeroBytesAreRefusedWithTheirReason) {
  Key key(Id, "alice");
  EXPECT_EQ(EncodeItem(key, std::string(MaxText, 'a'), MaxText).problem, "");
  // Only the start of an item over the limit is held, one byte past the limit; the message gives
  // its whole length.
  const std::string pastTheLimit = EncodeItem(key, std::string(MaxText + 1, 'a'), 99999).problem;
  EXPECT_NE(pastTheLimit.find("the text is 99999 bytes; the limit is 4096 bytes"), std::string::npos) << pastTheLimit;
  EXPECT_NE(EncodeItem(key, std::string("a\0b", 3), 3).problem.find("zero byte"), std::string::npos);
  EXPECT_NE(
      DecodeItem(key, std::string(MaxCiphertext + 1, '0'), MaxCiphertext + 1, true).problem.find("the limit is 8224"),
      std::string::npos);
  EXPECT_NE(DecodeItem(key,
                       std::string("00\0"
                                   "0",
                                   4),
                       4, true)
                .problem.find("zero byte"),
            std::string::npos);
}

TEST(Items, RekeyGivesWhatEncodingUnderTheNewKeyGives) {
  Key from(Id, "alice");
  Key to("another-machine", "new user");
  const Outcome rekeyed = RekeyItem(from, to, Hello, 32, false);
  ASSERT_EQ(rekeyed.problem, "");
  // Comparing with a fresh encoding works because the same key and text give the same ciphertext.
  EXPECT_EQ(rekeyed.result, to.Encode("Hello, Velmora!"));
  // With the keys swapped, the source key did not make Hello, so a strict rekey stops at decoding.
  EXPECT_EQ(RekeyItem(to, from, Hello, 32, false).kind, Outcome::WrongKey);
}

// A line feed breaks the line wherever it stands. A carriage return matters just at the end, where
// it would join the following line feed into a CRLF ending.
TEST(Items, OnlyTextsWithoutALineEndFitOnALine) {
  const struct {
    std::string text;
    bool fits;
  } cases[] = {{"", true}, {"plain", true}, {"a\rb", true}, {"a\nb", false}, {"end\r", false}, {"\n", false}};
  for (const auto& c : cases) EXPECT_EQ(FitsOnALine(c.text), c.fits) << c.text;
}

TEST(Items, DeviceIdHintSaysHowAGivenIdentifierLooksUnlikeAMachines) {
  // The same identifier as Id without its hyphens, in lower case.
  const char* const machine = "7806f85a1b1a453dbb46ca72aea6893a";
  const struct {
    std::string given;
    std::string thisMachine;
    std::vector<const char*> parts;  // empty: no hint
  } cases[] = {
      {machine, machine, {}},
      {"another-machine", machine, {}},
      {"7806F85A1B1A453DBB46CA72AEA6893A", machine, {"upper-case letters, where this machine's has none"}},
      // A machine whose own identifier has upper case (a GUID some tool wrote) gets no hint for it.
      {"ABC", "DEF", {}},
      {"ABC", "", {"upper-case letters"}},
      {std::string(machine) + "\r", machine, {"a carriage return"}},
      {std::string(" ") + machine, machine, {"a space or tab at an end"}},
      {std::string(machine) + "\t", machine, {"a space or tab at an end"}},
      {"AB C\r ", "x", {"a space or tab", "a carriage return", "upper-case"}},
  };
  for (const auto& c : cases) {
    const std::string hint = DeviceIdHint(c.given, c.thisMachine);
    // An empty list demands complete silence, since the loop below would check nothing for it.
    // Several parts must all appear in one hint, as for the last row.
    if (c.parts.empty()) {
      EXPECT_EQ(hint, "") << c.given;
    }
    for (const char* part : c.parts) EXPECT_NE(hint.find(part), std::string::npos) << c.given << ": " << hint;
  }
}

}  // namespace
}  // namespace velmora::cli

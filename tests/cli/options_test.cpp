// The parser alone: which arguments become which options, and which are usage errors.
#include "options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::cli {
namespace {

// Feeds command lines to Parse as literal lists and inspects the Options it returns or the Refusal
// it throws. Arguments turns a list into the parser's input with the command word at index 0, so
// positions count from there. The success tests call Parse directly, while the table of mistakes
// goes through Error, which turns a Refusal into its message. Values are checked as the parser
// leaves them: nothing here opens a file, reads a variable or uses a descriptor.
std::vector<Argument> Arguments(std::initializer_list<const char*> texts) {
  std::vector<Argument> arguments;
  for (const char* text : texts) {
    Argument argument;
    argument.bytes = text;
#if defined(_WIN32)
    // Widening char by char is right for ASCII alone, which is what the texts in these tests are.
    for (const char* c = text; *c != '\0'; ++c) argument.wide.push_back(static_cast<wchar_t>(*c));
#endif
    arguments.push_back(argument);
  }
  return arguments;
}

// The message of the usage error that parsing gives, or "" when it parses.
std::string Error(Command command, std::initializer_list<const char*> texts) {
  // The options are dropped because just the refusal matters. An unexpected success returns an
  // empty string, which contains none of the expected fragments, so the calling test fails.
  try {
    Parse(command, Arguments(texts));
  } catch (const Refusal& refusal) {
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(refusal.status, UsageError) << refusal.message;
    return refusal.message;
  }
  return "";
}

TEST(Options, ValuesComeFromTheNextArgumentOrAfterTheEqualsSign) {
  const Options options =
      Parse(Encode, Arguments({"encode", "--user", "u", "--device-id=id=x", "-i", "in", "--output=", "--", "-x"}));
  // Stops the test here if a value is absent, as the lines below dereference them all.
  ASSERT_TRUE(options.user && options.deviceId && options.input && options.output && options.text);
  EXPECT_EQ(options.user->from, UserFrom::Text);
  EXPECT_EQ(options.user->value.bytes, "u");
  // Index 2 is the value itself: encode is 0 and --user is 1.
  EXPECT_EQ(options.user->value.argument, 2u);
  EXPECT_EQ(options.deviceId->bytes, "id=x");
  // The value starts after the first equals sign, at offset 12, so the second one in id=x belongs
  // to the value.
  EXPECT_EQ(options.deviceId->offset, std::string("--device-id=").size());
  EXPECT_EQ(options.input->bytes, "in");
  // An empty value after the equals sign still counts as given; the assertion above has checked
  // that output is present.
  EXPECT_EQ(options.output->bytes, "");
  EXPECT_EQ(options.text->bytes, "-x");
  EXPECT_FALSE(options.textFromInput);

  // Without a preceding --, a lone - asks for the text from the input.
  EXPECT_TRUE(Parse(Decode, Arguments({"decode", "--user", "u", "-"})).textFromInput);
  EXPECT_TRUE(Parse(Decode, Arguments({"decode", "--lenient", "--batch", "--user", "u"})).lenient);
  // After --, "-" is a text like any other.
  const Options dash = Parse(Encode, Arguments({"encode", "--", "-"}));
  EXPECT_FALSE(dash.textFromInput);
  ASSERT_TRUE(dash.text);
  EXPECT_EQ(dash.text->bytes, "-");
}

TEST(Options, EachUserTextHasItsSourceAndSide) {
  const Options coding = Parse(Decode, Arguments({"decode", "--user-env=SECRET", "HEX"}));
  ASSERT_TRUE(coding.user);
  EXPECT_EQ(coding.user->from, UserFrom::Environment);
  // SECRET is the variable's name, not its content: parsing keeps it for a later lookup.
  EXPECT_EQ(coding.user->value.bytes, "SECRET");
  // The option name is kept without the equals sign and value.
  EXPECT_EQ(coding.user->option, "--user-env");
  // A shared --user may stand beside both side-specific sources, and Parse keeps all three apart.
  // The descriptor stays the string 3 at this stage.
  const Options rekey =
      Parse(Rekey, Arguments({"rekey", "--from-user-file", "old.txt", "--to-user-fd", "3", "--user", "both"}));
  ASSERT_TRUE(rekey.fromUser && rekey.toUser && rekey.user);
  EXPECT_EQ(rekey.fromUser->from, UserFrom::File);
  EXPECT_EQ(rekey.fromUser->value.bytes, "old.txt");
  EXPECT_EQ(rekey.toUser->from, UserFrom::Descriptor);
  EXPECT_EQ(rekey.toUser->value.bytes, "3");
  EXPECT_EQ(rekey.user->from, UserFrom::Text);
}

TEST(Options, UsageErrorsSayWhatIsWrong) {
  const struct {
    Command command;
    // An initializer_list does not own its array. Initialising the table in place keeps the arrays
    // alive as long as cases; a row copied out of this test would be left pointing at dead
    // storage.
    std::initializer_list<const char*> arguments;
    const char* part;
  } cases[] = {
      {Decode, {"decode", "--bogus"}, "unknown option --bogus for velmora decode"},
      {Encode, {"encode", "--lenient"}, "unknown option --lenient for velmora encode"},
      {Encode, {"encode", "-x"}, "unknown option -x"},
      {Encode, {"encode", "--batch=yes"}, "--batch takes no value"},
      {Encode, {"encode", "--user"}, "--user needs a value"},
      {Encode, {"encode", "--user", "u", "a", "b"}, "more than one text given"},
      // Without a user text the first of two texts is most likely the user text.
      {Decode, {"decode", "alice", "HEX"}, "if the first is the user text, give it with --user-file"},
      // The last of two would win silently.
      {Encode, {"encode", "--user", "a", "--user", "b"}, "--user is given twice"},
      {Decode, {"decode", "--lenient", "--lenient"}, "--lenient is given twice"},
      {Rekey, {"rekey", "-i", "a", "--input=b"}, "--input is given twice"},
      {Encode, {"encode", "--user", "a", "--user-env", "B"}, "give one user text: --user and --user-env"},
      {Rekey, {"rekey", "--to-user-fd", "3", "--to-user", "b"}, "--to-user-fd and --to-user are both given"},
      {Decode, {"decode", "--from-user", "u"}, "unknown option --from-user for velmora decode"},
      {Rekey, {"rekey", "--device-id", "x"}, "unknown option --device-id for velmora rekey"},
      {DeviceId, {"device-id", "--user", "u"}, "unknown option --user for velmora device-id"},
  };
  for (const auto& c : cases) {
    const std::string message = Error(c.command, c.arguments);
    // Matching a fragment leaves the rest of the wording free, but the option and command names in
    // it must be exact.
    EXPECT_NE(message.find(c.part), std::string::npos) << c.part << ": " << message;
  }
}

}  // namespace
}  // namespace velmora::cli

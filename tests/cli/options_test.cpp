// The parser alone: which arguments become which options, and which are usage errors.
#include "options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::cli {
namespace {

std::vector<Argument> Arguments(std::initializer_list<const char*> texts) {
  std::vector<Argument> arguments;
  for (const char* text : texts) {
    Argument argument;
    argument.bytes = text;
#if defined(_WIN32)
    for (const char* c = text; *c != '\0'; ++c) argument.wide.push_back(static_cast<wchar_t>(*c));
#endif
    arguments.push_back(argument);
  }
  return arguments;
}

// The message of the usage error that parsing gives, or "" when it parses.
std::string Error(Command command, std::initializer_list<const char*> texts) {
  try {
    Parse(command, Arguments(texts));
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.status, UsageError) << refusal.message;
    return refusal.message;
  }
  return "";
}

TEST(Options, ValuesComeFromTheNextArgumentOrAfterTheEqualsSign) {
  const Options options =
      Parse(Encode, Arguments({"encode", "--user", "u", "--device-id=id=x", "-i", "in", "--output=", "--", "-x"}));
  ASSERT_TRUE(options.user && options.deviceId && options.input && options.output && options.text);
  EXPECT_EQ(options.user->bytes, "u");
  EXPECT_EQ(options.user->argument, 2u);
  EXPECT_EQ(options.deviceId->bytes, "id=x");
  EXPECT_EQ(options.deviceId->offset, std::string("--device-id=").size());
  EXPECT_EQ(options.input->bytes, "in");
  EXPECT_EQ(options.output->bytes, "");
  EXPECT_EQ(options.text->bytes, "-x");
  EXPECT_FALSE(options.textFromInput);

  EXPECT_TRUE(Parse(Decode, Arguments({"decode", "--user", "u", "-"})).textFromInput);
  EXPECT_TRUE(Parse(Decode, Arguments({"decode", "--lenient", "--batch", "--user", "u"})).lenient);
  // After --, "-" is a text like any other.
  const Options dash = Parse(Encode, Arguments({"encode", "--", "-"}));
  EXPECT_FALSE(dash.textFromInput);
  ASSERT_TRUE(dash.text);
  EXPECT_EQ(dash.text->bytes, "-");
}

TEST(Options, UsageErrorsSayWhatIsWrong) {
  const struct {
    Command command;
    std::initializer_list<const char*> arguments;
    const char* part;
  } cases[] = {
      {Decode, {"decode", "--bogus"}, "unknown option --bogus for velmora decode"},
      {Encode, {"encode", "--lenient"}, "unknown option --lenient for velmora encode"},
      {Encode, {"encode", "-x"}, "unknown option -x"},
      {Encode, {"encode", "--batch=yes"}, "--batch takes no value"},
      {Encode, {"encode", "--user"}, "--user needs a value"},
      {Encode, {"encode", "a", "b"}, "more than one text given"},
      {Rekey, {"rekey", "--device-id", "x"}, "unknown option --device-id for velmora rekey"},
      {DeviceId, {"device-id", "--user", "u"}, "unknown option --user for velmora device-id"},
  };
  for (const auto& c : cases) {
    const std::string message = Error(c.command, c.arguments);
    EXPECT_NE(message.find(c.part), std::string::npos) << c.part << ": " << message;
  }
}

}  // namespace
}  // namespace velmora::cli

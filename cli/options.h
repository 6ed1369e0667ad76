// The command line as the program reads it: the arguments, the commands and their options, and
// the parser that turns one into the other. Kept apart from main so that it is tested alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

// A refusal: its message goes to standard error, its status becomes the exit status.
struct Refusal {
  std::string message;
  int status = 1;
};
inline constexpr int UsageError = 2;

// One command-line argument: its bytes as the parser reads them (UTF-8 on Windows) and, on
// Windows, the wide original, which --ansi, device identifiers and file names are taken from.
struct Argument {
  std::string bytes;
#if defined(_WIN32)
  std::wstring wide;
#endif
};

// A value given on the command line, and where: its argument and where in it the value starts
// (after "--name=").
struct Value {
  std::string bytes;
  std::size_t argument = 0;
  std::size_t offset = 0;
};

enum Command : unsigned { Encode = 1, Decode = 2, Rekey = 4, DeviceId = 8 };

// Where a user text comes from: the command line (visible to every account while the program
// runs), the first line of a file, an environment variable, the first line read from a file
// descriptor. None given: asked on the terminal.
enum class UserFrom { Text, File, Environment, Descriptor };
struct UserSource {
  UserFrom from = UserFrom::Text;
  Value value;
  std::string option;  // as given, for messages: "--user-file"
};

struct Options {
  Command command = Encode;
  // user is both sides of a rekey; fromUser and toUser one side each.
  std::optional<UserSource> user, fromUser, toUser;
  std::optional<Value> deviceId, fromDeviceId, toDeviceId, input, output, text;
  bool textFromInput = false;  // "-" as the text
  // force: -o replaces a file that is read-only, has other names (hard links) or whose owner
  // cannot be kept.
  bool batch = false, lenient = false, ansi = false, force = false, help = false;
};

const char* CommandName(Command command);
std::optional<Command> CommandNamed(std::string_view name);

// The options of command from arguments[1...] (arguments[0] is the command's name). Throws a
// Refusal with UsageError for anything it cannot take.
Options Parse(Command command, const std::vector<Argument>& arguments);

}  // namespace velmora::cli

// The command-line parser; see options.h.
#include "options.h"

#include <string_view>

namespace velmora::cli {

namespace {

// One option: a flag, a value, or a source of a user text.
struct KnownOption {
  // Written without its leading dashes, as Parse compares it with what follows them.
  std::string_view name;
  char letter;  // 0: no short form
  // The commands that take the option, as a set of bits. Command values are joined with | and
  // tested with &, so each must be a bit of its own.
  unsigned commands;
  // Of value, flag and user, exactly one is set in each row, and it tells Parse where the result
  // goes. Parse relies on this: a row with neither flag nor value is used as a user source without
  // a test.
  std::optional<Value> Options::*value;
  bool Options::*flag;
  std::optional<UserSource> Options::*user;
  // Read only in rows that set user; the others carry Text as a filler.
  UserFrom from;
};

constexpr unsigned Coding = Encode | Decode;
constexpr UserFrom Text = UserFrom::Text, File = UserFrom::File, Environment = UserFrom::Environment,
                   Descriptor = UserFrom::Descriptor;
// The four rows of one user text share a destination, which is how Parse notices two different
// sources for it. Names and letters must be unique, as the lookup keeps the last match.
const KnownOption KnownOptions[] = {
    {"user", 0, Coding | Rekey, nullptr, nullptr, &Options::user, Text},
    {"user-file", 0, Coding | Rekey, nullptr, nullptr, &Options::user, File},
    {"user-env", 0, Coding | Rekey, nullptr, nullptr, &Options::user, Environment},
    {"user-fd", 0, Coding | Rekey, nullptr, nullptr, &Options::user, Descriptor},
    {"from-user", 0, Rekey, nullptr, nullptr, &Options::fromUser, Text},
    {"from-user-file", 0, Rekey, nullptr, nullptr, &Options::fromUser, File},
    {"from-user-env", 0, Rekey, nullptr, nullptr, &Options::fromUser, Environment},
    {"from-user-fd", 0, Rekey, nullptr, nullptr, &Options::fromUser, Descriptor},
    {"to-user", 0, Rekey, nullptr, nullptr, &Options::toUser, Text},
    {"to-user-file", 0, Rekey, nullptr, nullptr, &Options::toUser, File},
    {"to-user-env", 0, Rekey, nullptr, nullptr, &Options::toUser, Environment},
    {"to-user-fd", 0, Rekey, nullptr, nullptr, &Options::toUser, Descriptor},
    {"device-id", 0, Coding, &Options::deviceId, nullptr, nullptr, Text},
    {"from-device-id", 0, Rekey, &Options::fromDeviceId, nullptr, nullptr, Text},
    {"to-device-id", 0, Rekey, &Options::toDeviceId, nullptr, nullptr, Text},
    {"input", 'i', Coding | Rekey, &Options::input, nullptr, nullptr, Text},
    {"output", 'o', Coding | Rekey, &Options::output, nullptr, nullptr, Text},
    {"batch", 0, Coding, nullptr, &Options::batch, nullptr, Text},
    {"lenient", 0, Decode | Rekey, nullptr, &Options::lenient, nullptr, Text},
    {"ansi", 0, Coding | Rekey, nullptr, &Options::ansi, nullptr, Text},
    {"force", 'f', Coding | Rekey, nullptr, &Options::force, nullptr, Text},
    {"help", 'h', Coding | Rekey | DeviceId, nullptr, &Options::help, nullptr, Text},
};
constexpr std::size_t KnownCount = sizeof KnownOptions / sizeof KnownOptions[0];

}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Encode: return "encode";
    case Decode: return "decode";
    case Rekey: return "rekey";
    case DeviceId: return "device-id";
  }
  return "";
}

std::optional<Command> CommandNamed(std::string_view name) {
  // A new command must be added to this list as well as to the switch in CommandName, or it will
  // not be recognised by name.
  for (const Command command : {Encode, Decode, Rekey, DeviceId}) {
    if (name == CommandName(command)) return command;
  }
  return std::nullopt;
}

Options Parse(Command command, const std::vector<Argument>& arguments) {
  Options options;
  options.command = command;
  const std::string help = std::string(" (see velmora help ") + CommandName(command) + ")";
  bool endOfOptions = false;
  bool seen[KnownCount] = {};
  // Starts at 1, since argument 0 is the command itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i].bytes;
    // Only the first "--" ends the options; a second one is taken as a text.
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
      continue;
    }
    // The size test makes a lone "-" and an empty argument texts rather than options.
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      // Two texts and no user text so far suggest that the user text was given as a plain
      // argument, so this message comes before the general one. Only options already read count
      // here.
      if ((options.text || options.textFromInput) && !options.user && (command & (Encode | Decode)) != 0) {
        throw Refusal{
            "more than one text given; if the first is the user text, give it with --user-file FILE, "
            "--user-env VAR or --user TEXT" +
                help,
            UsageError};
      }
      if (options.text || options.textFromInput) throw Refusal{"more than one text given" + help, UsageError};
      // After "--", a "-" is the text itself, not standard input.
      if (!endOfOptions && arg == "-") {
        options.textFromInput = true;
      } else {
        options.text = Value{arg, i, 0};
      }
      continue;
    }
    const KnownOption* known = nullptr;
    std::string shown = arg;
    std::optional<std::size_t> valueAt;
    if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      if (equals != std::string_view::npos) {
        // An offset into the whole argument: in "--user=abc" the equals sign is at 4 of the body,
        // so the value starts at 2 + 4 + 1 = 7.
        valueAt = 2 + equals + 1;
        // Cut before the equals sign, so messages that name the option do not print its value,
        // which may be a user text.
        shown = arg.substr(0, 2 + equals);
      }
      for (const KnownOption& candidate : KnownOptions) {
        if (candidate.name == body.substr(0, equals)) known = &candidate;
      }
    } else if (arg.size() == 2) {
      for (const KnownOption& candidate : KnownOptions) {
        if (candidate.letter == arg[1]) known = &candidate;
      }
    }
    // An option that belongs to another command is refused just like one that does not exist.
    if (known == nullptr || (known->commands & command) == 0) {
      throw Refusal{"unknown option " + shown + " for velmora " + CommandName(command) + help, UsageError};
    }
    // The last of two would win silently, and the first may be the one that was meant.
    const auto index = static_cast<std::size_t>(known - KnownOptions);
    // Counted by row, so "-i" and "--input" together are caught as the same option. "--user" with
    // "--user-file" are two rows and are caught further down.
    if (seen[index]) throw Refusal{"--" + std::string(known->name) + " is given twice" + help, UsageError};
    seen[index] = true;
    if (known->flag != nullptr) {
      if (valueAt) throw Refusal{shown + " takes no value", UsageError};
      options.*(known->flag) = true;
      continue;
    }
    Value value;
    if (valueAt) {
      // "--user=" gives an empty value, which is not the same as a missing one.
      value = Value{arg.substr(*valueAt), i, *valueAt};
    } else {
      if (i + 1 >= arguments.size()) throw Refusal{shown + " needs a value", UsageError};
      ++i;
      // The next argument is taken as the value whatever it looks like, even "--" or another
      // option's name. Stepping i keeps the loop from reading it again.
      value = Value{arguments[i].bytes, i, 0};
    }
    if (known->value != nullptr) {
      options.*(known->value) = std::move(value);
      continue;
    }
    std::optional<UserSource>& source = options.*(known->user);
    const std::string option = "--" + std::string(known->name);
    if (source)
      throw Refusal{"give one user text: " + source->option + " and " + option + " are both given" + help, UsageError};
    // The option's name is kept with the source so that a later conflict can name both.
    source = UserSource{known->from, std::move(value), option};
  }
#if !defined(_WIN32)
  if (options.ansi)
    throw Refusal{"--ansi is for velmora.exe on Windows; here arguments are bytes as they are", UsageError};
#endif
  return options;
}

}  // namespace velmora::cli

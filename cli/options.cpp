// The command-line parser; see options.h.
#include "options.h"

#include <string_view>

namespace velmora::cli {

namespace {

struct KnownOption {
  std::string_view name;
  char letter;  // 0: no short form
  unsigned commands;
  std::optional<Value> Options::*value;  // null for a flag
  bool Options::*flag;
};

constexpr unsigned Coding = Encode | Decode;
const KnownOption KnownOptions[] = {
    {"user", 0, Coding | Rekey, &Options::user, nullptr},
    {"device-id", 0, Coding, &Options::deviceId, nullptr},
    {"from-user", 0, Rekey, &Options::fromUser, nullptr},
    {"to-user", 0, Rekey, &Options::toUser, nullptr},
    {"from-device-id", 0, Rekey, &Options::fromDeviceId, nullptr},
    {"to-device-id", 0, Rekey, &Options::toDeviceId, nullptr},
    {"input", 'i', Coding | Rekey, &Options::input, nullptr},
    {"output", 'o', Coding | Rekey, &Options::output, nullptr},
    {"batch", 0, Coding, nullptr, &Options::batch},
    {"lenient", 0, Decode | Rekey, nullptr, &Options::lenient},
    {"ansi", 0, Coding | Rekey, nullptr, &Options::ansi},
    {"help", 'h', Coding | Rekey | DeviceId, nullptr, &Options::help},
};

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
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i].bytes;
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
      continue;
    }
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      if (options.text || options.textFromInput) throw Refusal{"more than one text given" + help, UsageError};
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
        valueAt = 2 + equals + 1;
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
    if (known == nullptr || (known->commands & command) == 0) {
      throw Refusal{"unknown option " + shown + " for velmora " + CommandName(command) + help, UsageError};
    }
    if (known->flag != nullptr) {
      if (valueAt) throw Refusal{shown + " takes no value", UsageError};
      options.*(known->flag) = true;
    } else if (valueAt) {
      options.*(known->value) = Value{arg.substr(*valueAt), i, *valueAt};
    } else {
      if (i + 1 >= arguments.size()) throw Refusal{shown + " needs a value", UsageError};
      ++i;
      options.*(known->value) = Value{arguments[i].bytes, i, 0};
    }
  }
#if !defined(_WIN32)
  if (options.ansi) throw Refusal{"--ansi is for velmora.exe on Windows; here arguments are bytes as they are", UsageError};
#endif
  return options;
}

}  // namespace velmora::cli

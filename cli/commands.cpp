// The commands: encode and decode of one item or one a line, rekey, device-id. They hold the
// order of the work (check, read, do, write); what one item is lives in items.cpp, how bytes
// come and go in streams.cpp.
#include "commands.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "items.h"
#include "platform.h"
#include "streams.h"
#include "user_text.h"

namespace velmora::cli {

namespace {

std::string TheDeviceId(const std::optional<Value>& given) {
  if (given) return given->bytes;
  std::string id = ThisMachineId();
  if (id.empty()) throw Refusal{"no device identifier on this machine (the device identity library gave none)"};
  return id;
}

// Why a user text cannot be asked, or nothing when it can: it is asked on the controlling
// terminal, or on standard input when that is a terminal, but never on the terminal that the
// input comes from.
std::string NotAsked(const std::optional<Value>& input) {
  const bool fromStandardInput = !input || input->bytes == "-";
  if (fromStandardInput && IsTerminal(stdin)) {
    return "the input comes from the terminal (give it as an argument or with -i FILE to be asked)";
  }
  if (IsTerminal(stdin) || HasOtherTerminal()) return {};
  return "standard input is not a terminal, and there is no terminal to ask";
}

void CheckDeviceId(const std::optional<Value>& id) {
  if (id && id->bytes.empty()) throw Refusal{"the device identifier must not be empty", UsageError};
}

// Lines are written as they are read, so the output must not be the input, however each is
// reached (a link, another spelling, standard input, standard output appending to it).
void CheckOutputIsNotInput(const Options& options, const std::vector<Argument>& arguments, const Input& input) {
  if (!options.output || options.output->bytes == "-") {
    if (IdentityOf(stdout) == input.Identity()) {
      throw Refusal{"standard output is the input file, which would be written over or grow without end as it is read",
                    UsageError};
    }
    return;
  }
  if (IdentityOf(PathOf(arguments, *options.output)) == input.Identity()) {
    throw Refusal{std::string("-o names the input file") + (input.IsStandardInput() ? " (standard input)" : "") +
                      ", which would be overwritten before it is read",
                  UsageError};
  }
}

// What a batch run says when lines were not made under its key: the hint on the identifier
// given, and what to suspect when most lines fail so.
struct KeyAdvice {
  std::string deviceIdHint;
  const char* likelyCause;
};

// Runs item over every line, writing one result a line; failed lines are reported and left
// empty, and the run goes on to the end.
template <typename Item>
int RunBatch(Input& input, Output& output, std::size_t keep, const KeyAdvice& advice, Item&& item) {
  Progress progress(input, output);
  std::string line;
  std::size_t length = 0;
  std::size_t lines = 0;
  std::size_t failed = 0;
  std::size_t wrongKey = 0;
  while (input.NextLine(line, length, keep)) {
    ++lines;
    const Outcome outcome = item(std::string_view(line), length);
    if (outcome.problem.empty()) {
      output.Line(outcome.result);
    } else {
      progress.Clear();
      std::fprintf(stderr, "velmora: line %zu: %s\n", lines, outcome.problem.c_str());
      ++failed;
      if (outcome.kind == Outcome::WrongKey) ++wrongKey;
      output.Line({});
    }
    progress.Tick(lines);
  }
  progress.Clear();
  if (failed == 0) {
    output.Close();
    return 0;
  }
  // A run with a failed line replaces no file: its output with empty lines where the failed
  // ones were is not what the file held, nor what was asked for.
  const bool replaced = output.Replaces();
  output.Discard();
  if (replaced) {
    std::fprintf(stderr,
                 "velmora: %zu of %zu lines failed, so %s is left as it was (without -o, the output goes to "
                 "standard output with the failed lines empty)\n",
                 failed, lines, output.Name().c_str());
  } else {
    std::fprintf(stderr, "velmora: %zu of %zu lines failed; their output lines are empty\n", failed, lines);
  }
  // A damaged line is rare; most lines failing the same way point at the key, not the lines.
  if (wrongKey * 2 > lines) {
    std::fprintf(stderr, "velmora: %zu of them were not made under this key: %s is the likely cause\n", wrongKey,
                 advice.likelyCause);
  }
  if (wrongKey > 0 && !advice.deviceIdHint.empty()) std::fprintf(stderr, "velmora: %s\n", advice.deviceIdHint.c_str());
  return 1;
}

std::string HintFor(const std::optional<Value>& given) {
  return given ? DeviceIdHint(given->bytes, ThisMachineId()) : std::string();
}

}  // namespace

int RunCoding(const Options& options, const std::vector<Argument>& arguments) {
  CheckDeviceId(options.deviceId);
  if (options.batch && (options.text || options.textFromInput)) {
    throw Refusal{"--batch reads one item a line from -i FILE or standard input, not from the command line",
                  UsageError};
  }
  if (options.text && options.input)
    throw Refusal{"give the input as an argument or with -i FILE, not both", UsageError};
  const bool encode = options.command == Encode;
  const std::string notAsked = NotAsked(options.text ? options.text : options.input);
  const std::string user = UserText(options.user, arguments, options.ansi, notAsked, {"User text: ", encode},
                                    "--user-file FILE, --user-env VAR, --user-fd N or --user TEXT");
  Key key(TheDeviceId(options.deviceId), user);
  const std::size_t keep = (encode ? MaxText : MaxCiphertext) + 2;

  Input input(arguments, options.text ? std::nullopt : options.input);
  if (options.batch) {
    CheckOutputIsNotInput(options, arguments, input);
    Output output(arguments, options.output, !encode, options.force);
    const KeyAdvice advice{HintFor(options.deviceId), "a wrong device identifier or user text"};
    return RunBatch(input, output, keep, advice, [&](std::string_view line, std::size_t length) {
      // A line read back loses a final carriage return to its line end, so a text that ends in
      // one is refused both ways rather than come back one byte short.
      if (encode) {
        if (length <= MaxText && !FitsOnALine(line)) {
          return Outcome{
              {},
              "the text ends in a carriage return, which decode --batch could not give back (encode it alone)",
              Outcome::Refused};
        }
        return EncodeItem(key, line, length);
      }
      Outcome outcome = DecodeItem(key, line, length, options.lenient);
      if (outcome.problem.empty() && !FitsOnALine(outcome.result)) {
        const bool lineEnd = Contains(outcome.result, '\n');
        return Outcome{{},
                       lineEnd
                           ? "the text holds a line end, which one-a-line output cannot carry (decode it alone)"
                           : "the text ends in a carriage return, which one-a-line output would lose (decode it alone)",
                       Outcome::Refused};
      }
      return outcome;
    });
  }

  std::string data;
  if (options.text) {
    data = options.text->bytes;
  } else {
    // A ciphertext may come with a line end after it; one byte past what may be an item tells
    // that the input is over the limit, and nothing more is read.
    const std::size_t most = encode ? MaxText : MaxCiphertext + 2;
    data = input.All(most);
    if (data.size() > most) {
      throw Refusal{encode ? "the text is more than " + std::to_string(MaxText) + " bytes; the limit is " +
                                 std::to_string(MaxText) + " bytes"
                           : "the ciphertext is more than " + std::to_string(MaxCiphertext) +
                                 " characters; the limit is " + std::to_string(MaxCiphertext) + " characters"};
    }
  }
  // One final line end is not part of the ciphertext.
  if (!encode && !data.empty() && data.size() <= MaxCiphertext + 2 && data.back() == '\n') {
    data.pop_back();
    if (!data.empty() && data.back() == '\r') data.pop_back();
  }
  const std::size_t length = data.size();
  const Outcome outcome = encode ? EncodeItem(key, data, length) : DecodeItem(key, data, length, options.lenient);
  if (!outcome.problem.empty()) {
    const std::string hint = outcome.kind == Outcome::WrongKey ? HintFor(options.deviceId) : std::string();
    throw Refusal{outcome.problem + (hint.empty() ? "" : "\nvelmora: " + hint)};
  }
  // Someone typing or piping a text on a terminal rarely means its final line end; it is
  // encrypted all the same, as the bytes are the text, but said once.
  if (encode && !options.text && IsTerminal(stderr) && !data.empty() && Contains(data.substr(data.size() - 1), '\n')) {
    std::fprintf(stderr,
                 "velmora: the text ends in a line end, which is encrypted with it (printf '%%s' leaves it out)\n");
  }
  Output output(arguments, options.output, !encode, options.force);
  // A ciphertext is a line, as base64 writes one. A text is written as its bytes, so a file
  // survives a round trip; only a terminal gets a line end after it, for the prompt's sake.
  if (encode || output.IsTerminal()) {
    output.Line(outcome.result);
  } else {
    output.Write(outcome.result);
  }
  output.Close();
  return 0;
}

int RunRekey(const Options& options, const std::vector<Argument>& arguments) {
  if (options.text || options.textFromInput) {
    throw Refusal{"rekey reads ciphertexts one a line from -i FILE or standard input, not from the command line",
                  UsageError};
  }
  CheckDeviceId(options.fromDeviceId);
  CheckDeviceId(options.toDeviceId);
  const std::string notAsked = NotAsked(options.input);
  const std::string fromUser = UserText(
      options.fromUser ? options.fromUser : options.user, arguments, options.ansi, notAsked, {"Old user text: ", false},
      "--from-user-file FILE, --from-user-env VAR, --from-user-fd N or --from-user TEXT (or --user-file and "
      "the others, for both sides)");
  const std::string toUser = UserText(
      options.toUser ? options.toUser : options.user, arguments, options.ansi, notAsked, {"New user text: ", true},
      "--to-user-file FILE, --to-user-env VAR, --to-user-fd N or --to-user TEXT (or --user-file and the "
      "others, for both sides)");
  const std::string fromId = TheDeviceId(options.fromDeviceId);
  const std::string toId = TheDeviceId(options.toDeviceId);
  if (fromId == toId && SameSecret(fromUser, toUser)) {
    std::fprintf(stderr,
                 "velmora: warning: the old and the new device identifier and user text are the same, so rekey "
                 "changes nothing\n");
  }
  Key from(fromId, fromUser);
  Key to(toId, toUser);
  Input input(arguments, options.input);
  CheckOutputIsNotInput(options, arguments, input);
  Output output(arguments, options.output, false, options.force);
  const KeyAdvice advice{HintFor(options.fromDeviceId),
                         "a wrong old device identifier (--from-device-id) or old user text"};
  return RunBatch(input, output, MaxCiphertext + 2, advice, [&](std::string_view line, std::size_t length) {
    return RekeyItem(from, to, line, length, options.lenient);
  });
}

int RunDeviceId(const Options& options, const std::vector<Argument>& arguments) {
  if (options.text || options.textFromInput) throw Refusal{"device-id takes no arguments", UsageError};
  const std::string id = TheDeviceId(std::nullopt);
  Output output(arguments, std::nullopt);
  output.Line(id);
  output.Close();
  return 0;
}

void Print(const std::string& text) {
  Output output({}, std::nullopt);
  output.Write(text);
  output.Close();
}

}  // namespace velmora::cli

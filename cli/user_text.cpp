// The user text's sources; see user_text.h. Every source but --user keeps the text off the
// command line, which every account on the machine can read while the program runs.
#include "user_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "items.h"
#include "platform.h"

namespace velmora::cli {

namespace {

// A user text is a line someone types or keeps in a file; anything longer is not one.
constexpr std::size_t MaxUserText = 1 << 16;

// Whether a value is more than the one line that --user-file would read from a file holding it:
// a line end inside, or a \r at its end, which reading a line drops.
bool MoreThanALine(const std::string& text) { return Contains(text, '\n') || (!text.empty() && text.back() == '\r'); }

std::string FromFile(const std::vector<Argument>& arguments, const UserSource& source) {
  std::FILE* file = OpenFile(PathOf(arguments, source.value), false);
  if (file == nullptr)
    throw Refusal{"cannot read the user text file " + source.value.bytes + ": " + SystemError(errno)};
  std::string text;
  const bool read = ReadDescriptorLine(fileno(file), MaxUserText, text);
  const int error = errno;
  std::fclose(file);
  if (!read) throw Refusal{"cannot read the user text file " + source.value.bytes + ": " + SystemError(error)};
  return text;
}

std::string FromDescriptor(const UserSource& source) {
  char* end = nullptr;
  errno = 0;
  const long descriptor = std::strtol(source.value.bytes.c_str(), &end, 10);
  if (source.value.bytes.empty() || *end != '\0' || errno != 0 || descriptor < 0 || descriptor > 1 << 20) {
    throw Refusal{source.option + " takes a file descriptor number, not " + source.value.bytes, UsageError};
  }
  std::string text;
  if (!ReadDescriptorLine(static_cast<int>(descriptor), MaxUserText, text)) {
    throw Refusal{"cannot read the user text from file descriptor " + source.value.bytes + ": " + SystemError(errno)};
  }
  return text;
}

std::string Asked(const Question& question, bool ansi) {
  std::string text;
  if (!AskHidden(question.text, ansi, text))
    throw Refusal{"cannot read the user text from the terminal: " + SystemError(errno)};
  if (question.twice && !text.empty()) {
    std::string again;
    if (!AskHidden("The same user text again: ", ansi, again)) {
      throw Refusal{"cannot read the user text from the terminal: " + SystemError(errno)};
    }
    if (!SameSecret(text, again)) throw Refusal{"the two user texts differ; nothing was done"};
  }
  return text;
}

}  // namespace

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string UserText(const std::optional<UserSource>& source, const std::vector<Argument>& arguments, bool ansi,
                     const std::string& notAsked, const Question& question, const char* options) {
  std::string text;
  if (!source) {
    if (!notAsked.empty()) {
      throw Refusal{std::string("no user text: give it with ") + options +
                        " (--user TEXT is visible to other accounts); it cannot be asked, as " + notAsked,
                    UsageError};
    }
    text = Asked(question, ansi);
  } else {
    switch (source->from) {
      case UserFrom::Text: text = source->value.bytes; break;
      case UserFrom::File: text = FromFile(arguments, *source); break;
      case UserFrom::Descriptor: text = FromDescriptor(*source); break;
      case UserFrom::Environment: {
        std::optional<std::string> value = EnvironmentValue(arguments, source->value, ansi);
        // Unset or empty, it gives no user text: both are the same usage error.
        if (!value) {
          throw Refusal{"the environment variable " + source->value.bytes + " of " + source->option + " is not set",
                        UsageError};
        }
        // Taken whole, a line end would make another key than the same text from a file, a
        // descriptor or the terminal, which read one line: refused rather than silently apart.
        if (MoreThanALine(*value)) {
          // --user-env, --from-user-env or --to-user-env: the same side's other sources.
          const std::string side = source->option.substr(0, source->option.size() - std::string_view("env").size());
          const std::string& name = source->value.bytes;
          const std::string others = side + "file, " + side + "fd and the terminal";
          throw Refusal{"the value of " + name + " (" + source->option + ") holds a line end: " + others +
                            " read one line, so the same text from them would make another key; set " + name +
                            " to the line alone (" + name + "=$(cat FILE) drops a final line end)",
                        UsageError};
        }
        text = std::move(*value);
        break;
      }
    }
  }
  if (text.empty()) throw Refusal{"the user text must not be empty", UsageError};
  // A host hands the library a C string, which ends at a zero byte: a key made of the bytes
  // after one is a key no host can make.
  if (Contains(text, 0)) {
    throw Refusal{
        "the user text contains a zero byte, where a host's user text would end; the key would be one no "
        "host can make",
        UsageError};
  }
  return text;
}

}  // namespace velmora::cli

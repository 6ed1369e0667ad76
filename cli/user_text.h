// The user text of a command, from the source given for it or asked on the terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace velmora::cli {

// How to ask when no source is given: the question, and whether to ask again to be sure (a text
// encrypted under a mistyped user text could never be read).
struct Question {
  const char* text;
  bool twice;
};

// The user text from source, or, when there is none and notAsked is empty, asked on the
// terminal; refuses an empty one. options names the options that would give it, and notAsked
// why nothing can be asked, for the message when neither.
std::string UserText(const std::optional<UserSource>& source, const std::vector<Argument>& arguments, bool ansi,
                     const std::string& notAsked, const Question& question, const char* options);

// Whether two secrets are equal, without a branch on their bytes.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace velmora::cli

// The help texts and the version text.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace velmora::cli {

// The help of one command, or the overview without one. Plain text within 80 columns.
std::string Usage(std::optional<Command> command);
// The help of "velmora help" itself.
std::string HelpOfHelp();
// "velmora VERSION"; verbose adds the build and the AES and hexadecimal paths this CPU gets.
std::string VersionText(bool verbose);

}  // namespace velmora::cli

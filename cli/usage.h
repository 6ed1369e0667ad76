// The help texts and the version text.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace velmora::cli {

// The help of one command, or the overview without one.
std::string Usage(std::optional<Command> command);

}  // namespace velmora::cli

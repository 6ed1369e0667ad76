// The commands, each run over parsed options.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace velmora::cli {

int RunCoding(const Options& options, const std::vector<Argument>& arguments);
int RunRekey(const Options& options, const std::vector<Argument>& arguments);
int RunDeviceId(const Options& options, const std::vector<Argument>& arguments);
// Writes text to standard output, checked up to the close.
void Print(const std::string& text);

}  // namespace velmora::cli

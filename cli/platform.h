// What differs between Linux and Windows: the command line, opening files, telling files and
// terminals apart. platform_posix.cpp and platform_windows.cpp each define all of it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

namespace velmora::cli {

// The arguments after the program's name (on Windows from the wide command line, as UTF-8).
std::vector<Argument> CommandLine(int argc, char** argv);

// On Windows the texts and identifiers are taken again from the wide command line: user texts
// and TEXT in the ANSI code page with --ansi, identifiers as the library converts the one it
// fetches. Elsewhere arguments are bytes as they are.
void TakeWideForms(Options& options, const std::vector<Argument>& arguments);

std::FILE* OpenFile(const std::vector<Argument>& arguments, const Value& name, bool forWriting);
bool SameFile(const std::vector<Argument>& arguments, const Value& a, const Value& b);
void BinaryMode(std::FILE* file);
bool IsTerminal(std::FILE* file);
std::string SystemError(int error);

}  // namespace velmora::cli

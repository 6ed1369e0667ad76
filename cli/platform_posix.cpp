// The platform layer on Linux and other POSIX systems; see platform.h.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"

namespace velmora::cli {

std::vector<Argument> CommandLine(int argc, char** argv) {
  std::vector<Argument> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Argument{argv[i]});
  return arguments;
}

void TakeWideForms(Options&, const std::vector<Argument>&) {}

std::FILE* OpenFile(const std::vector<Argument>&, const Value& name, bool forWriting) {
  return std::fopen(name.bytes.c_str(), forWriting ? "wb" : "rb");
}

bool SameFile(const std::vector<Argument>&, const Value& a, const Value& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.bytes.c_str(), &first) == 0 && stat(b.bytes.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void BinaryMode(std::FILE*) {}
bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) != 0; }
std::string SystemError(int error) { return std::strerror(error); }

}  // namespace velmora::cli

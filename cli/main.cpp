// velmora: the command-line host. Encrypts and decrypts texts with the library's core, under
// this machine's device identifier (fetched and converted exactly as the shared library does
// it) or a given one, one text at a time or one a line (--batch), and re-encrypts a file of
// ciphertexts from one device identifier and user text to another (rekey). It links the core
// and the device identity library, not the shared library, so one copy of the core runs here.
//
// The library decodes anything by design; people are better served by being told, so decode
// and rekey refuse what is not a ciphertext, and a ciphertext that this key did not make,
// unless --lenient asks for the library's own rule.
//
// This file reads the command line and dispatches; the rest of the program is split along its
// seams: options, usage (help), platform_*, streams, items, commands.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "platform.h"
#include "usage.h"

namespace velmora::cli {
namespace {

// Exhausted memory is told as any failure is, by the std::bad_alloc that main catches. Throwing
// it takes a block of its own, from the heap or from the pool the C++ run time sets aside at start
// for this; a process started with too little memory for that pool (under ulimit -v) has neither
// when the throw comes, and std::terminate aborts it. So the program keeps a reserve of its own,
// taken first thing, which the new handler gives back right before it throws. (Not only a
// throwing new ends up here: the core's nothrow new calls the handler too.)
constexpr std::size_t ReserveBytes = 16 * 1024;
void* reserve = nullptr;

void GiveBackTheReserve() {
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

int Run(const std::vector<Argument>& arguments) {
  if (arguments.empty()) throw Refusal{"no command given\n\n" + Usage(std::nullopt), UsageError};
  const std::string& first = arguments[0].bytes;
  if (first == "--version" || first == "-V") {
    const bool verbose = arguments.size() == 2 && arguments[1].bytes == "--verbose";
    if (arguments.size() > 1 && !verbose) throw Refusal{first + " takes only --verbose", UsageError};
    Print(VersionText(verbose));
    return 0;
  }
  if (first == "help" || first == "--help" || first == "-h") {
    if (arguments.size() > 2) throw Refusal{"help takes at most one command", UsageError};
    std::optional<Command> command;
    if (arguments.size() == 2) {
      if (arguments[1].bytes == "help") {
        Print(HelpOfHelp());
        return 0;
      }
      command = CommandNamed(arguments[1].bytes);
      if (!command) throw Refusal{"no command " + arguments[1].bytes + " (see velmora help)", UsageError};
    }
    Print(Usage(command));
    return 0;
  }
  const std::optional<Command> command = CommandNamed(first);
  if (!command) throw Refusal{"unknown command " + first + " (see velmora help)", UsageError};
  // Help wins over everything else before the end of the options.
  for (std::size_t i = 1; i < arguments.size() && arguments[i].bytes != "--"; ++i) {
    if (arguments[i].bytes == "--help" || arguments[i].bytes == "-h") {
      Print(Usage(command));
      return 0;
    }
  }
  Options options = Parse(*command, arguments);
  TakeWideForms(options, arguments);
  switch (*command) {
    case Encode:
    case Decode: return RunCoding(options, arguments);
    case Rekey: return RunRekey(options, arguments);
    case DeviceId: return RunDeviceId(options, arguments);
  }
  return UsageError;
}

}  // namespace
}  // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  reserve = std::malloc(ReserveBytes);
  if (reserve == nullptr) {
    std::fputs("velmora: out of memory\n", stderr);
    return 1;
  }
  std::set_new_handler(GiveBackTheReserve);
  try {
    PrepareProcess();
    return Run(CommandLine(argc, argv));
  } catch (const Refusal& refusal) {
    std::fprintf(stderr, "velmora: %s\n", refusal.message.c_str());
    return refusal.status;
  } catch (const std::bad_alloc&) {
    std::fputs("velmora: out of memory\n", stderr);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora: %s\n", error.what());
    return 1;
  }
}

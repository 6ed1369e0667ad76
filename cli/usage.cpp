// The help texts, with the limits taken from the core. Kept apart so that their layout (80
// columns, plain text) is checked in one place.
#include "usage.h"

#include "items.h"

namespace velmora::cli {

namespace {

std::string Limits() {
  return "Texts are at most " + std::to_string(MaxText) + " bytes, ciphertexts at most " +
         std::to_string(MaxCiphertext) + " characters.\n";
}

const char* const BatchHelp =
    "  --batch           one item a line, from -i FILE or standard input (a line ends at \\n,\n"
    "                    a \\r before it is dropped), one result a line out, in order. A line\n"
    "                    that fails is reported on standard error as \"line N: why\", its output\n"
    "                    line is left empty, the other lines go on, and the exit status is 1.\n"
    "                    On a terminal, standard error shows the progress of a large input.\n";
const char* const FileHelp =
    "  -i FILE, --input FILE    read FILE instead of standard input (- is standard input)\n"
    "  -o FILE, --output FILE   write FILE instead of standard output (- is standard output)\n";
const char* const AnsiHelp =
    "  --ansi            velmora.exe only: take TEXT and user texts in the ANSI code page, as a\n"
    "                    host that passes ANSI bytes does (the default is UTF-8, as on Linux)\n";
const char* const StrictHelp =
    "  --lenient         the library's own rule: any characters, read two at a time, and\n"
    "                    whatever text comes out. Without it, input that is not whole 32-digit\n"
    "                    blocks of hexadecimal (after one optional final line end) is refused\n"
    "                    with its offset and character, and so is a ciphertext that this key did\n"
    "                    not make (found for all but about 1 in 256 such ciphertexts).\n";
const char* const StatusHelp = "Exit status: 0 done, 1 refused or a line failed, 2 a usage error.\n";

}  // namespace

std::string Usage(std::optional<Command> command) {
  if (!command) {
    return "Usage:\n"
           "  velmora encode --user TEXT [--device-id ID] [options] [--] [TEXT | -]\n"
           "  velmora decode --user TEXT [--device-id ID] [options] [--] [HEX | -]\n"
           "  velmora rekey [--from-device-id OLD] [--from-user U1] [--to-device-id NEW]\n"
           "                [--to-user U2] [--user U] [-i FILE] [-o FILE]\n"
           "  velmora device-id\n"
           "  velmora help [COMMAND]    velmora COMMAND --help\n"
           "  velmora --version\n"
           "\n"
           "encode prints the ciphertext of a text, decode the text of a ciphertext, under the key\n"
           "of a user text and this machine's device identifier (or ID, for a ciphertext of another\n"
           "machine). rekey re-encrypts ciphertexts, one a line, from one identifier and user text to\n"
           "another. device-id prints this machine's device identifier. " +
           Limits() + StatusHelp;
  }
  switch (*command) {
    case Encode:
      return "Usage: velmora encode --user TEXT [--device-id ID] [-i FILE] [-o FILE] [--ansi] [--] [TEXT | -]\n"
             "       velmora encode --batch --user TEXT [--device-id ID] [-i FILE] [-o FILE]\n"
             "\n"
             "Prints the ciphertext of TEXT (upper-case hexadecimal) and a line end. Without TEXT, or\n"
             "with -, the text is the whole of -i FILE or standard input, bytes as they are, a final\n"
             "line end included. " +
             Limits() +
             "\n"
             "  --user TEXT       the user text; with the device identifier it makes the key\n"
             "  --device-id ID    another machine's device identifier instead of this machine's\n" +
             BatchHelp + FileHelp + AnsiHelp +
             "  --                end of the options: what follows is TEXT, even - or -x\n" + StatusHelp;
    case Decode:
      return "Usage: velmora decode --user TEXT [--device-id ID] [--lenient] [-i FILE] [-o FILE] [--ansi] [--] [HEX | -]\n"
             "       velmora decode --batch --user TEXT [--device-id ID] [--lenient] [-i FILE] [-o FILE]\n"
             "\n"
             "Prints the text of the ciphertext HEX (either case) and a line end. Without HEX, or with\n"
             "-, the ciphertext is the whole of -i FILE or standard input. " +
             Limits() +
             "\n"
             "  --user TEXT       the user text the ciphertext was made under\n"
             "  --device-id ID    the device identifier it was made under, if not this machine's\n" +
             StrictHelp + BatchHelp +
             "                    A text that holds a line end cannot be written one a line: its\n"
             "                    line fails.\n" +
             FileHelp + AnsiHelp +
             "  --                end of the options: what follows is HEX\n" + StatusHelp;
    case Rekey:
      return "Usage: velmora rekey [--from-device-id OLD] [--from-user U1] [--to-device-id NEW]\n"
             "                     [--to-user U2] [--user U] [--lenient] [-i FILE] [-o FILE] [--ansi]\n"
             "\n"
             "Reads ciphertexts one a line (from -i FILE or standard input), made under the device\n"
             "identifier OLD and the user text U1, and writes each one's text encrypted again under\n"
             "NEW and U2, one a line, in order: a host's stored texts then survive a change of\n"
             "machine when the old identifier is known. An identifier left out is this machine's;\n"
             "--user U gives the user text of both sides, --from-user and --to-user one side each.\n"
             "A line that fails (not a ciphertext, or not one that OLD and U1 made) is reported on\n"
             "standard error as \"line N: why\", its output line is left empty, the other lines go\n"
             "on, and the exit status is 1. On a terminal, standard error shows the progress of a\n"
             "large input. -o must not name the input file. " +
             Limits() + "\n" + StrictHelp + FileHelp + AnsiHelp + StatusHelp;
    case DeviceId:
      return "Usage: velmora device-id\n"
             "\n"
             "Prints this machine's device identifier, as the library sees it: converted to the\n"
             "multibyte encoding of the user's default locale. It can be kept for `velmora rekey\n"
             "--from-device-id` in case the machine changes.\n" +
             std::string(StatusHelp);
  }
  return "";
}

}  // namespace velmora::cli

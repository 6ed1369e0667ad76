// The help texts, with the limits taken from the core, and the version text. Kept apart so that
// their layout (80 columns, plain text) is made in one place: paragraphs and option texts are
// wrapped here, not by hand.
#include "usage.h"

#include <string_view>

#include "Velmora.h"
#include "crypto/aes/aes256_cbc.h"
#include "crypto/codec/hex_armour.h"
#include "crypto/sha256/sha256.h"
#include "items.h"

namespace velmora::cli {

namespace {

// Builds the help and version texts as strings and hands them back; nothing is printed here. Prose
// runs through Wrap, either directly as a Paragraph or as the right-hand column of an Option row,
// and Usage joins these pieces in the order they appear on the screen. The synopses are literals
// with their own line ends, since Wrap would collapse the runs of spaces that align them. What
// differs by platform is settled when the program is built, and the size limits are put in as
// numbers. Width is the most columns a wrapped line fills, one less than the 80 promised.
constexpr std::size_t Width = 79;
// Option texts start after 20 columns, which leaves them 79 - 20 = 59 columns a line.
constexpr std::size_t OptionColumn = 20;

// text wrapped at Width: the first line after a start already taken of used columns, the
// others indented by indent.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t used) {
  std::string out;
  // Counts what the caller has already put on the line, so that the first line breaks at the same
  // right edge as the others.
  std::size_t column = used;
  // True even when used is not 0: the first word then gets neither a space before it nor a line
  // break, as Option has already padded up to its column.
  bool lineEmpty = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The last word needs its own case: npos + 1 wraps round to 0, so substr would return the same
    // text again and the loop would not end.
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // Two spaces in a row, or one at the end, give an empty word; skipping it leaves a single
    // space between words and none at a line's end.
    if (word.empty()) continue;
    // The 1 is the space before the word. At column 70 a word of 8 bytes still fits (79), one of 9
    // (80) goes to the next line. The first word of a line is not tested, so a word wider than the
    // line is written whole and runs over.
    if (!lineEmpty && column + 1 + word.size() > Width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    // Counts bytes, which are columns only while the texts are ASCII. A line end inside text would
    // count as a column too and not reset it, so texts passed in must hold none.
    column += word.size();
    lineEmpty = false;
  }
  // The line end is added for an empty text as well, so every row or paragraph is complete and the
  // next piece can be appended directly.
  return out + "\n";
}

// Starts at column 0 and indents nothing; a blank line after the paragraph is the caller's to add.
std::string Paragraph(std::string_view text) { return Wrap(text, 0, 0); }

// "  NAME    what it does", the text in a column of its own, NAME on a line of its own when long.
std::string Option(std::string_view name, std::string_view text) {
  std::string out = "  " + std::string(name);
  // The name shares its line only when at least two spaces can follow it. "--user-file FILE" is 16
  // long, 18 with the indent, and 19 < 20, so it stays; "-i FILE, --input FILE" is 21 long and
  // gets its own line. An empty name gives a row of text alone, used to continue the option above.
  if (out.size() + 1 >= OptionColumn)
    return out + "\n" + std::string(OptionColumn, ' ') + Wrap(text, OptionColumn, OptionColumn);
  // Cannot wrap below zero: after the test above, out holds at most 18 characters.
  out += std::string(OptionColumn - out.size(), ' ');
  return out + Wrap(text, OptionColumn, OptionColumn);
}

// Has no line end, because callers put it last in a Paragraph, where it is wrapped with the
// sentence before it whatever number of digits the limits have.
std::string Limits() {
  return "Texts are at most " + std::to_string(MaxText) + " bytes, ciphertexts at most " +
         std::to_string(MaxCiphertext) + " characters.";
}

// The ways to give one side's user text; prefix is "", "from-" or "to-".
std::string UserOptions(const std::string& prefix, const std::string& which) {
  // prefix goes between the dashes and "user", so "from-" gives --from-user-file; the longer name
  // then takes a line of its own. which opens each text and so has to read well before a colon.
  return Option("--" + prefix + "user-file FILE", which + ": the first line of FILE, its line end dropped") +
         Option("--" + prefix + "user-env VAR",
                which + ": the value of the environment variable VAR, one line (a value with a line end is refused)") +
         Option("--" + prefix + "user-fd N", which + ": the first line read from file descriptor N") +
         Option("--" + prefix + "user TEXT",
                which + ": TEXT itself, which every account on the machine can see while velmora runs.");
}

#if defined(_WIN32)
const char* const AskedText =
    "With none of the user text options, and standard input the console and not the input, the user text is "
    "asked on the console with the echo off";
#else
// Ends without a full stop so that each command can finish the sentence: encode adds ", twice.",
// decode only the stop.
const char* const AskedText =
    "With none of the user text options, the user text is asked on the terminal with the echo off (on the "
    "controlling terminal, so also while standard input is a pipe, but never when the input comes from the "
    "terminal)";
#endif

std::string BatchOption() {
  // The doubled backslashes make the help show \n and \r as two visible characters; a real line
  // end here would upset the column count in Wrap.
  return Option("--batch",
                "one item a line, from -i FILE or standard input (a line ends at \\n, a \\r before it is dropped), "
                "one result a line out, in order. A line that fails is reported on standard error as \"velmora: "
                "line N: why\", its output line is left empty (a ciphertext is never empty; in decode output an "
                "empty line may also be an empty text), the other lines go on, and the exit status is 1. On a "
                "terminal, standard error shows the progress of a large input.");
}

std::string FileOptions() {
  return Option("-i FILE, --input FILE", "read FILE instead of standard input (- is standard input)") +
         Option("-o FILE, --output FILE",
                "write FILE instead of standard output (- is standard output). FILE is replaced only when the run "
                "ends well (a batch run, only when no line failed), keeping its permissions, owner and group "
                "where it may; a new FILE that holds decrypted text is readable by its owner alone.") +
         Option("-f, --force",
                "replace FILE even when it is read-only, has other names (hard links, which keep the old "
                "contents) or its owner cannot be kept (it becomes yours)");
}

// Elsewhere than on Windows this is an empty string and not an Option with an empty text, which
// would still add a blank row to the help.
std::string AnsiOption() {
#if defined(_WIN32)
  return Option("--ansi",
                "take TEXT and user texts in the ANSI code page, as a host that passes ANSI bytes does (the "
                "default is UTF-8, as on Linux)");
#else
  return {};
#endif
}

// Describes the option that switches the strict check off. Only decode and rekey include it, as
// they are the commands that read ciphertexts.
std::string StrictOption() {
  return Option("--lenient",
                "the library's own rule: any characters, read two at a time, and whatever text comes out. Without "
                "it, input that is not whole 32-digit blocks of hexadecimal (after one optional final line end) is "
                "refused with its offset and character, and so is a ciphertext that this key did not make (found "
                "for all but about 1 in 300 such ciphertexts, measured).");
}

// The status lines are not wrapped: they carry their own line end and must be kept within the
// width by hand.
const char* const StatusHelp = "Exit status: 0 done, 1 refused or a line failed, 2 a usage error.\n";
// For device-id, which reads no items, so no line of input can fail.
const char* const PlainStatusHelp = "Exit status: 0 done, 1 no identifier or a failed write, 2 a usage error.\n";

#if defined(_WIN32)
const char* const AnsiSynopsis = " [--ansi]";
#else
const char* const AnsiSynopsis = "";
#endif

}  // namespace

std::string Usage(std::optional<Command> command) {
  // A std::string, because two character pointers cannot be joined with +; this one lets the
  // literals on both sides of it be appended.
  const std::string ansi = AnsiSynopsis;
  if (!command) {
    return "Usage:\n"
           "  velmora encode [USER] [--device-id ID] [options] [--] [TEXT | -]\n"
           "  velmora decode [USER] [--device-id ID] [options] [--] [HEX | -]\n"
           "  velmora rekey [--from-device-id OLD] [OLD USER] [--to-device-id NEW]\n"
           "                [NEW USER] [options]\n"
           "  velmora device-id\n"
           "  velmora help [COMMAND]    velmora COMMAND --help\n"
           "  velmora --version [--verbose]\n"
           "USER: --user-file FILE, --user-env VAR, --user-fd N or --user TEXT\n"
           "\n" +
           Paragraph(
               "encode prints the ciphertext of a text, decode the text of a ciphertext, under the key of a "
               "user text and this machine's device identifier (or ID, for a ciphertext of another machine). "
               "rekey re-encrypts ciphertexts, one a line, from one identifier and user text to another. "
               "device-id prints this machine's device identifier. " +
               Limits()) +
           StatusHelp;
  }
  switch (*command) {
    case Encode:
      // With " [--ansi]" in it the first line is exactly 79 columns, so anything more has to go on
      // the line below.
      return "Usage: velmora encode [USER] [--device-id ID] [-i FILE] [-o FILE]" + ansi +
             " [--]\n"
             "                      [TEXT | -]\n"
             "       velmora encode --batch [USER] [--device-id ID] [-i FILE] [-o FILE]\n"
             "USER: --user-file FILE, --user-env VAR, --user-fd N or --user TEXT\n"
             "\n" +
             Paragraph(
                 "Prints the ciphertext of TEXT (upper-case hexadecimal) and a line end. Without TEXT, or "
                 "with -, the text is the whole of -i FILE or standard input, bytes as they are, a final line "
                 "end included. " +
                 Limits()) +
             "\n" + UserOptions("", "the user text") + Option("", std::string(AskedText) + ", twice.") +
             Option("--device-id ID", "another machine's device identifier instead of this one's") + BatchOption() +
             FileOptions() + AnsiOption() + Option("--", "end of the options: what follows is TEXT, even - or -x") +
             StatusHelp;
    case Decode:
      return "Usage: velmora decode [USER] [--device-id ID] [--lenient] [-i FILE] [-o FILE]" + ansi +
             "\n"
             "                      [--] [HEX | -]\n"
             "       velmora decode --batch [USER] [--device-id ID] [--lenient] [-i FILE]\n"
             "                      [-o FILE]\n"
             "USER: --user-file FILE, --user-env VAR, --user-fd N or --user TEXT\n"
             "\n" +
             Paragraph(
                 "Writes the text of the ciphertext HEX (either case), its bytes exactly, with a line end "
                 "after it only on a terminal. Without HEX, or with -, the ciphertext is the whole of -i FILE "
                 "or standard input. " +
                 Limits()) +
             "\n" + UserOptions("", "the user text it was made under") + Option("", std::string(AskedText) + ".") +
             Option("--device-id ID",
                    "the device identifier it was made under, if not this machine's; taken as given, spaces and "
                    "case included") +
             StrictOption() + BatchOption() +
             Option("", "A text that holds a line end cannot be written one a line: its line fails.") + FileOptions() +
             AnsiOption() + Option("--", "end of the options: what follows is HEX") + StatusHelp;
    case Rekey:
      // There is no --batch in this synopsis: rekey works line by line anyway, and its second
      // paragraph tells what happens to a failed line.
      return "Usage: velmora rekey [--from-device-id OLD] [OLD USER] [--to-device-id NEW]\n"
             "                     [NEW USER] [--lenient] [-i FILE] [-o FILE]" +
             ansi +
             "\n"
             "OLD USER: --from-user-file FILE, --from-user-env VAR, --from-user-fd N or\n"
             "          --from-user TEXT; NEW USER: the same with --to-; both sides at once:\n"
             "          --user-file FILE, --user-env VAR, --user-fd N or --user TEXT\n"
             "\n" +
             Paragraph(
                 "Reads ciphertexts one a line (from -i FILE or standard input), made under the device "
                 "identifier OLD and the old user text, and writes each one's text encrypted again under NEW "
                 "and the new user text, one a line, in order: a host's stored texts then survive a change of "
                 "machine when the old identifier is known. An identifier left out is this machine's. A user "
                 "text not given is asked on the terminal (the new one twice) when the input is not the "
                 "terminal; --user TEXT, --from-user TEXT and --to-user TEXT can be seen by every account on "
                 "the machine while velmora runs.") +
             "\n" +
             Paragraph(
                 "A line that fails (not a ciphertext, or not one that OLD and the old user text made) is "
                 "reported on standard error as \"velmora: line N: why\", its output line is left empty, the "
                 "other lines go on, and the exit status is 1; when more than half fail, the old identifier or user "
                 "text is the likely cause, and the summary says so. On a terminal, standard error shows the "
                 "progress of a large input. -o must not be the input file. " +
                 Limits()) +
             "\n" + StrictOption() + FileOptions() + AnsiOption() + StatusHelp;
    case DeviceId:
      return "Usage: velmora device-id\n"
             "\n" +
             Paragraph(
                 "Prints this machine's device identifier, as the library sees it: converted to the "
                 "multibyte encoding of the user's default locale. It can be kept for velmora rekey "
                 "--from-device-id in case the machine changes.") +
             PlainStatusHelp;
  }
  // Reached only by a value that is none of the commands above, as each case returns; without it,
  // such a value would run off the end of the function, which is undefined.
  return "";
}

// Separate from Usage, which has no case for help and takes a missing command to mean the
// overview.
std::string HelpOfHelp() {
  return "Usage: velmora help [COMMAND]\n"
         "\n" +
         Paragraph(
             "Prints the help of COMMAND (encode, decode, rekey, device-id or help), or without one the "
             "overview of all commands. velmora COMMAND --help prints the same.");
}

std::string VersionText(bool verbose) {
  // Joined by the compiler as adjacent literals, so the version macro must expand to a string
  // literal; the same holds for the compiler and target macros below.
  std::string text = "velmora " VELMORA_VERSION_STRING "\n";
  if (!verbose) return text;
#if defined(__clang__)
  // Clang is tested first because it normally defines __GNUC__ as well, and would otherwise be
  // reported as GCC.
  const char* const compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
  const char* const compiler = "GCC " __VERSION__;
#else
  const char* const compiler = "an unknown compiler";
#endif
  text += std::string("build:   ") + compiler + ", for " VELMORA_CLI_TARGET "\n";
  // One line a family: the path it runs, then every path this CPU and build could run.
  const auto line = [](const char* label, auto& paths) {
    std::string row = std::string(label) + paths.Name(paths.Active()) + " (this CPU and build have";
    for (const auto path : paths.All()) {
      if (paths.IsAvailable(path)) row += std::string(" ") + paths.Name(path);
    }
    return row + ")\n";
  };
  // The labels are padded to nine characters, like "build:   " above, so that the values line up.
  return text + line("AES:     ", aes::Paths) + line("SHA-256: ", sha256::Paths) + line("hex:     ", hex_armour::Paths);
}

}  // namespace velmora::cli

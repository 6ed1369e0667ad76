// velmora: the command-line host. Encrypts and decrypts texts with the library's core, under
// this machine's device identifier (fetched and converted exactly as the shared library does
// it) or a given one, one text at a time or one a line (--batch), and re-encrypts a file of
// ciphertexts from one device identifier and user text to another (rekey). It links the core
// and the device identity library, not the shared library, so one copy of the core runs here.
//
// The library decodes anything by design; people are better served by being told, so decode
// and rekey refuse what is not a ciphertext, and a ciphertext that this key did not make,
// unless --lenient asks for the library's own rule.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmora.h"
#include "context/cipher_context.h"
#include "library/imported_identity.h"
#include "crypto/text_codec.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// ---- The library's core. Every call into it is in this section. ----
namespace core {

constexpr std::size_t MaxText = velmora::MaxEncodeInput;
constexpr std::size_t MaxCiphertext = velmora::MaxDecodeInput;

// The core answers exhausted memory with a missing result; here it is an exception like any
// other allocation's.
const velmora::Text& Required(const velmora::Text* text) {
  if (text == nullptr) throw std::bad_alloc();
  return *text;
}
velmora::Text Required(std::optional<velmora::Text> text) {
  if (!text) throw std::bad_alloc();
  return static_cast<velmora::Text&&>(*text);
}

// This machine's identifier, fetched and converted as the shared library does it; empty when
// the device identity library gives none.
std::string ThisMachineId() {
  velmora::ImportedDeviceIdentity identity;
  return std::string(velmora::View(Required(velmora::LoadDeviceId(identity))));
}

#if defined(_WIN32)
// An identifier typed as UTF-16, converted as the library converts the one it fetches.
std::string ConvertId(std::u16string_view units) {
  return std::string(velmora::View(Required(velmora::ConvertDeviceId(units))));
}
#endif

// The key of one device identifier and one user text, both non-empty.
class Key {
 public:
  Key(std::string_view deviceId, std::string_view user) : context_(Required(velmora::MakeText(deviceId))) {
    if (!context_.SetUserInfo(user)) throw std::bad_alloc();
  }
  // A text of at most MaxText bytes.
  std::string Encode(std::string_view text) { return std::string(velmora::View(Required(context_.EncodeText(text)))); }
  // The library's rule: any characters of at most MaxCiphertext, read two at a time, and the
  // text up to its first zero byte.
  std::string Decode(std::string_view hex) { return std::string(velmora::View(Required(context_.DecodeText(hex)))); }

 private:
  velmora::CipherContext context_;
};

}  // namespace core
// ---- End of the core's section. ----

// A refusal: its message goes to standard error, its status becomes the exit status.
struct Refusal {
  std::string message;
  int status = 1;
};
constexpr int UsageError = 2;

std::string SystemError(int error) { return std::strerror(error); }

// Whether bytes holds wanted, without a branch on the bytes: they may be a text to encrypt or a
// decrypted one.
bool Contains(std::string_view bytes, unsigned char wanted) {
  unsigned found = 0;
  for (const char c : bytes) found |= (static_cast<unsigned>(static_cast<unsigned char>(c) ^ wanted) - 1u) >> 31;
  return found != 0;
}

// ---- Arguments ----

// One command-line argument: its bytes as the parser reads them (UTF-8 on Windows) and, on
// Windows, the wide original, which --ansi, device identifiers and file names are taken from.
struct Argument {
  std::string bytes;
#if defined(_WIN32)
  std::wstring wide;
#endif
};

// A value given on the command line, and where: its argument and where in it the value starts
// (after "--name=").
struct Value {
  std::string bytes;
  std::size_t argument = 0;
  std::size_t offset = 0;
};

enum Command : unsigned { Encode = 1, Decode = 2, Rekey = 4, DeviceId = 8 };

struct Options {
  Command command = Encode;
  std::optional<Value> user, deviceId, fromUser, toUser, fromDeviceId, toDeviceId, input, output, text;
  bool textFromInput = false;  // "-" as the text
  bool batch = false, lenient = false, ansi = false, help = false;
};

struct KnownOption {
  std::string_view name;
  char letter;  // 0: no short form
  unsigned commands;
  std::optional<Value> Options::*value;  // null for a flag
  bool Options::*flag;
};

constexpr unsigned Coding = Encode | Decode;
const KnownOption KnownOptions[] = {
    {"user", 0, Coding | Rekey, &Options::user, nullptr},
    {"device-id", 0, Coding, &Options::deviceId, nullptr},
    {"from-user", 0, Rekey, &Options::fromUser, nullptr},
    {"to-user", 0, Rekey, &Options::toUser, nullptr},
    {"from-device-id", 0, Rekey, &Options::fromDeviceId, nullptr},
    {"to-device-id", 0, Rekey, &Options::toDeviceId, nullptr},
    {"input", 'i', Coding | Rekey, &Options::input, nullptr},
    {"output", 'o', Coding | Rekey, &Options::output, nullptr},
    {"batch", 0, Coding, nullptr, &Options::batch},
    {"lenient", 0, Decode | Rekey, nullptr, &Options::lenient},
    {"ansi", 0, Coding | Rekey, nullptr, &Options::ansi},
    {"help", 'h', Coding | Rekey | DeviceId, nullptr, &Options::help},
};

const char* CommandName(Command command) {
  switch (command) {
    case Encode: return "encode";
    case Decode: return "decode";
    case Rekey: return "rekey";
    case DeviceId: return "device-id";
  }
  return "";
}

std::optional<Command> CommandNamed(std::string_view name) {
  for (const Command command : {Encode, Decode, Rekey, DeviceId}) {
    if (name == CommandName(command)) return command;
  }
  return std::nullopt;
}

// ---- Usage texts, with the limits taken from the core ----

std::string Limits() {
  return "Texts are at most " + std::to_string(core::MaxText) + " bytes, ciphertexts at most " +
         std::to_string(core::MaxCiphertext) + " characters.\n";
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

// ---- Platform: the command line, files and terminals ----

#if defined(_WIN32)

std::string Narrow(const std::wstring& wide, UINT codePage, bool& lossy) {
  lossy = false;
  if (wide.empty()) return {};
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int size = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, utf8 ? nullptr : &usedDefault);
  if (size <= 0) {
    lossy = true;
    return {};
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), bytes.data(), size, nullptr,
                      utf8 ? nullptr : &usedDefault);
  lossy = usedDefault != FALSE;
  return bytes;
}

// The wide command line, each argument also in UTF-8 (the program's name left out).
std::vector<Argument> CommandLine() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) throw Refusal{"cannot read the command line"};
  std::vector<Argument> arguments;
  for (int i = 1; i < count; ++i) {
    bool lossy = false;
    Argument argument{Narrow(wide[i], CP_UTF8, lossy), wide[i]};
    if (lossy) {
      LocalFree(wide);
      throw Refusal{"argument " + std::to_string(i) + " is not valid UTF-16 text", UsageError};
    }
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

std::wstring WideValue(const std::vector<Argument>& arguments, const Value& value) {
  return arguments[value.argument].wide.substr(value.offset);
}

// On Windows the texts and identifiers are taken again from the wide command line: user texts
// and TEXT in the ANSI code page with --ansi, identifiers as the library converts the one it
// fetches.
void TakeWideForms(Options& options, const std::vector<Argument>& arguments) {
  if (options.ansi) {
    const UINT codePage = GetACP();
    for (std::optional<Value>* text : {&options.user, &options.fromUser, &options.toUser, &options.text}) {
      if (!*text) continue;
      bool lossy = false;
      (*text)->bytes = Narrow(WideValue(arguments, **text), codePage, lossy);
      if (lossy) {
        throw Refusal{"argument " + std::to_string((*text)->argument + 1) + " has a character that the ANSI code page " +
                      std::to_string(codePage) + " cannot represent"};
      }
    }
  }
  for (std::optional<Value>* id : {&options.deviceId, &options.fromDeviceId, &options.toDeviceId}) {
    if (!*id) continue;
    const std::wstring wide = WideValue(arguments, **id);
    (*id)->bytes = core::ConvertId(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
    if ((*id)->bytes.empty() && !wide.empty()) {
      throw Refusal{"the device identifier in argument " + std::to_string((*id)->argument + 1) +
                    " cannot be converted to this machine's encoding"};
    }
  }
}

std::FILE* OpenFile(const std::vector<Argument>& arguments, const Value& name, const wchar_t* mode) {
  return _wfopen(WideValue(arguments, name).c_str(), mode);
}

bool SameFile(const std::vector<Argument>& arguments, const Value& a, const Value& b) {
  wchar_t first[MAX_PATH * 4];
  wchar_t second[MAX_PATH * 4];
  if (_wfullpath(first, WideValue(arguments, a).c_str(), MAX_PATH * 4) == nullptr) return false;
  if (_wfullpath(second, WideValue(arguments, b).c_str(), MAX_PATH * 4) == nullptr) return false;
  return _wcsicmp(first, second) == 0;
}

void BinaryMode(std::FILE* file) { _setmode(_fileno(file), _O_BINARY); }
bool IsTerminal(std::FILE* file) { return _isatty(_fileno(file)) != 0; }
const wchar_t* const ReadMode = L"rb";
const wchar_t* const WriteMode = L"wb";

#else

std::vector<Argument> CommandLine(int argc, char** argv) {
  std::vector<Argument> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Argument{argv[i]});
  return arguments;
}

void TakeWideForms(Options&, const std::vector<Argument>&) {}

std::FILE* OpenFile(const std::vector<Argument>&, const Value& name, const char* mode) {
  return std::fopen(name.bytes.c_str(), mode);
}

bool SameFile(const std::vector<Argument>&, const Value& a, const Value& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.bytes.c_str(), &first) == 0 && stat(b.bytes.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void BinaryMode(std::FILE*) {}
bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) != 0; }
const char* const ReadMode = "rb";
const char* const WriteMode = "wb";

#endif

// ---- Input and output, every read and write checked ----

class Input {
 public:
  Input(const std::vector<Argument>& arguments, const std::optional<Value>& file) {
    if (file && file->bytes != "-") {
      name_ = file->bytes;
      file_ = OpenFile(arguments, *file, ReadMode);
      if (file_ == nullptr) throw Refusal{"cannot open " + name_ + ": " + SystemError(errno)};
    } else {
      BinaryMode(stdin);
    }
  }
  ~Input() {
    if (file_ != stdin) std::fclose(file_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next line without its line end (\n, or \r\n); false at the end. A line is kept up to
  // keep bytes; length is its whole length, so a line over a limit is told without holding it.
  bool NextLine(std::string& line, std::size_t& length, std::size_t keep) {
    line.clear();
    length = 0;
    bool any = false;
    char last = '\0';
    for (;;) {
      if (start_ == end_ && !Fill()) break;
      any = true;
      const char* begin = buffer_.data() + start_;
      const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
      const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - begin) : end_ - start_;
      if (line.size() < keep) line.append(begin, std::min(take, keep - line.size()));
      if (take > 0) last = begin[take - 1];
      length += take;
      start_ += take + (newline != nullptr ? 1 : 0);
      if (newline != nullptr) break;
    }
    if (length > 0 && last == '\r') {
      --length;
      if (line.size() > length) line.resize(length);
    }
    return any;
  }

  // All of the input, kept up to keep bytes; length is its whole length.
  std::string All(std::size_t& length, std::size_t keep) {
    std::string data;
    length = 0;
    while (start_ != end_ || Fill()) {
      const std::size_t take = end_ - start_;
      if (data.size() < keep) data.append(buffer_.data() + start_, std::min(take, keep - data.size()));
      length += take;
      start_ = end_;
    }
    return data;
  }

 private:
  bool Fill() {
    start_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (end_ == 0 && std::ferror(file_)) throw Refusal{"cannot read " + name_ + ": " + SystemError(errno)};
    return end_ != 0;
  }

  std::FILE* file_ = stdin;
  std::string name_ = "standard input";
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

class Output {
 public:
  Output(const std::vector<Argument>& arguments, const std::optional<Value>& file) {
    if (file && file->bytes != "-") {
      name_ = file->bytes;
      file_ = OpenFile(arguments, *file, WriteMode);
      if (file_ == nullptr) throw Refusal{"cannot open " + name_ + " for writing: " + SystemError(errno)};
    } else {
      BinaryMode(stdout);
    }
  }
  ~Output() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail();
  }
  void Line(std::string_view bytes) {
    Write(bytes);
    if (std::fputc('\n', file_) == EOF) Fail();
  }
  // Flushes and closes the output: only then is a write known to have succeeded.
  void Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) throw Refusal{"cannot write " + name_ + ": " + SystemError(flushed ? errno : error)};
  }

 private:
  [[noreturn]] void Fail() { throw Refusal{"cannot write " + name_ + ": " + SystemError(errno)}; }

  std::FILE* file_ = stdout;
  std::string name_ = "standard output";
};

// A line on standard error that counts the lines done, when it is a terminal and the input large.
class Progress {
 public:
  static constexpr std::size_t Every = 10000;
  void Tick(std::size_t lines) {
    if (lines % Every != 0 || !terminal_) return;
    std::fprintf(stderr, "\rvelmora: %zu lines done", lines);
    std::fflush(stderr);
    shown_ = true;
  }
  // Clears the line, before a message or at the end.
  void Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%40s\r", "");
    shown_ = false;
  }

 private:
  bool terminal_ = IsTerminal(stderr);
  bool shown_ = false;
};

// ---- One item: a text, a ciphertext, or a ciphertext to re-encrypt ----

// A result or what is wrong with the item.
struct Outcome {
  std::string result;
  std::string problem;  // empty: done
};

std::string Describe(char c) {
  switch (c) {
    case ' ': return "a space";
    case '\n': return "a line end";
    case '\r': return "a carriage return";
    case '\t': return "a tab";
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "byte 0x%02X", byte);
  return hex;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Empty when hex is whole blocks of hexadecimal digits; else what is wrong, and where.
std::string CiphertextProblem(std::string_view hex) {
  if (hex.empty()) return "no ciphertext: the input is empty";
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (!IsHexDigit(hex[i])) return "not a ciphertext: " + Describe(hex[i]) + " at offset " + std::to_string(i) + " is not a hexadecimal digit";
  }
  if (hex.size() % 2 != 0) {
    return "not a ciphertext: " + std::to_string(hex.size()) + " hexadecimal digits, and the last, '" +
           hex.back() + "' at offset " + std::to_string(hex.size() - 1) + ", has no pair";
  }
  if (hex.size() % 32 != 0) {
    return "not a ciphertext: " + std::to_string(hex.size()) +
           " hexadecimal digits, and a ciphertext is whole blocks of 32; is it cut short?";
  }
  return {};
}

bool SameCiphertext(std::string_view upper, std::string_view given) {
  if (upper.size() != given.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const char c = given[i] >= 'a' && given[i] <= 'f' ? static_cast<char>(given[i] - 'a' + 'A') : given[i];
    if (c != upper[i]) return false;
  }
  return true;
}

Outcome EncodeItem(core::Key& key, std::string_view text, std::size_t length) {
  if (length > core::MaxText) {
    return {{}, "the text is " + std::to_string(length) + " bytes; the limit is " + std::to_string(core::MaxText) + " bytes"};
  }
  if (Contains(text, 0)) return {{}, "the text contains a zero byte, which would end it there"};
  return {key.Encode(text), {}};
}

Outcome DecodeItem(core::Key& key, std::string_view hex, std::size_t length, bool lenient) {
  if (length > core::MaxCiphertext) {
    return {{}, "the ciphertext is " + std::to_string(length) + " characters; the limit is " +
                    std::to_string(core::MaxCiphertext) + " characters"};
  }
  if (hex.find('\0') != std::string_view::npos) return {{}, "the ciphertext contains a zero byte, which would end it there"};
  if (lenient) return {key.Decode(hex), {}};
  if (std::string problem = CiphertextProblem(hex); !problem.empty()) return {{}, problem};
  std::string text = key.Decode(hex);
  // Encryption is deterministic, so a ciphertext this key made is the encryption of its text;
  // under another key the text almost never comes out followed by zero padding alone.
  if (text.size() > core::MaxText || !SameCiphertext(key.Encode(text), hex)) {
    return {{}, "the ciphertext was not made under this device identifier and user text (or it is damaged)"};
  }
  return {std::move(text), {}};
}

Outcome RekeyItem(core::Key& from, core::Key& to, std::string_view hex, std::size_t length, bool lenient) {
  Outcome decoded = DecodeItem(from, hex, length, lenient);
  if (!decoded.problem.empty()) return decoded;
  return EncodeItem(to, decoded.result, decoded.result.size());
}

// A decoded text on a line of its own must not hold a line end, nor end in a carriage return.
bool FitsOnALine(std::string_view text) {
  const bool endsInReturn = !text.empty() && Contains(text.substr(text.size() - 1), '\r');
  return !Contains(text, '\n') && !endsInReturn;
}

// ---- The commands ----

std::string TheDeviceId(const std::optional<Value>& given) {
  if (given) return given->bytes;
  std::string id = core::ThisMachineId();
  if (id.empty()) throw Refusal{"no device identifier on this machine (the device identity library gave none)"};
  return id;
}

void CheckUser(const std::optional<Value>& user, const char* option) {
  if (!user) throw Refusal{std::string("no user text: ") + option + " TEXT is required", UsageError};
  if (user->bytes.empty()) throw Refusal{"the user text must not be empty", UsageError};
}

void CheckDeviceId(const std::optional<Value>& id) {
  if (id && id->bytes.empty()) throw Refusal{"the device identifier must not be empty", UsageError};
}

// Lines are written as they are read, so the output must not be the input.
void CheckOutputIsNotInput(const Options& options, const std::vector<Argument>& arguments) {
  if (options.input && options.output && options.input->bytes != "-" && options.output->bytes != "-" &&
      SameFile(arguments, *options.input, *options.output)) {
    throw Refusal{"-o names the input file, which would be overwritten before it is read", UsageError};
  }
}

// Runs item over every line, writing one result a line; failed lines are reported and left
// empty, and the run goes on to the end.
template <typename Item>
int RunBatch(Input& input, Output& output, std::size_t keep, Item&& item) {
  Progress progress;
  std::string line;
  std::size_t length = 0;
  std::size_t lines = 0;
  std::size_t failed = 0;
  while (input.NextLine(line, length, keep)) {
    ++lines;
    const Outcome outcome = item(std::string_view(line), length);
    if (outcome.problem.empty()) {
      output.Line(outcome.result);
    } else {
      progress.Clear();
      std::fprintf(stderr, "velmora: line %zu: %s\n", lines, outcome.problem.c_str());
      ++failed;
      output.Line({});
    }
    progress.Tick(lines);
  }
  progress.Clear();
  output.Close();
  if (failed == 0) return 0;
  std::fprintf(stderr, "velmora: %zu of %zu lines failed; their output lines are empty\n", failed, lines);
  return 1;
}

int RunCoding(const Options& options, const std::vector<Argument>& arguments) {
  CheckUser(options.user, "--user");
  CheckDeviceId(options.deviceId);
  if (options.batch && (options.text || options.textFromInput)) {
    throw Refusal{"--batch reads one item a line from -i FILE or standard input, not from the command line", UsageError};
  }
  if (options.text && options.input) throw Refusal{"give the input as an argument or with -i FILE, not both", UsageError};
  const bool encode = options.command == Encode;
  core::Key key(TheDeviceId(options.deviceId), options.user->bytes);
  const std::size_t limit = encode ? core::MaxText : core::MaxCiphertext;
  const std::size_t keep = limit + 2;

  Input input(arguments, options.text ? std::nullopt : options.input);
  if (options.batch) {
    CheckOutputIsNotInput(options, arguments);
    Output output(arguments, options.output);
    return RunBatch(input, output, keep, [&](std::string_view line, std::size_t length) {
      if (encode) return EncodeItem(key, line, length);
      Outcome outcome = DecodeItem(key, line, length, options.lenient);
      if (outcome.problem.empty() && !FitsOnALine(outcome.result)) {
        return Outcome{{}, "the text holds a line end, which one-a-line output cannot carry (decode it alone)"};
      }
      return outcome;
    });
  }

  std::size_t length = 0;
  std::string data;
  if (options.text) {
    data = options.text->bytes;
    length = data.size();
  } else {
    data = input.All(length, keep);
  }
  if (!encode) {
    // One final line end is not part of the ciphertext.
    if (length <= keep && !data.empty() && data.back() == '\n') {
      data.pop_back();
      if (!data.empty() && data.back() == '\r') data.pop_back();
      length = data.size();
    }
  }
  const Outcome outcome = encode ? EncodeItem(key, data, length) : DecodeItem(key, data, length, options.lenient);
  if (!outcome.problem.empty()) throw Refusal{outcome.problem};
  Output output(arguments, options.output);
  output.Line(outcome.result);
  output.Close();
  return 0;
}

int RunRekey(const Options& options, const std::vector<Argument>& arguments) {
  if (options.text || options.textFromInput) {
    throw Refusal{"rekey reads ciphertexts one a line from -i FILE or standard input, not from the command line", UsageError};
  }
  const std::optional<Value>& fromUser = options.fromUser ? options.fromUser : options.user;
  const std::optional<Value>& toUser = options.toUser ? options.toUser : options.user;
  CheckUser(fromUser, "--from-user (or --user)");
  CheckUser(toUser, "--to-user (or --user)");
  CheckDeviceId(options.fromDeviceId);
  CheckDeviceId(options.toDeviceId);
  CheckOutputIsNotInput(options, arguments);
  core::Key from(TheDeviceId(options.fromDeviceId), fromUser->bytes);
  core::Key to(TheDeviceId(options.toDeviceId), toUser->bytes);
  Input input(arguments, options.input);
  Output output(arguments, options.output);
  return RunBatch(input, output, core::MaxCiphertext + 2, [&](std::string_view line, std::size_t length) {
    return RekeyItem(from, to, line, length, options.lenient);
  });
}

int RunDeviceId(const Options& options, const std::vector<Argument>& arguments) {
  if (options.text || options.textFromInput) throw Refusal{"device-id takes no arguments", UsageError};
  const std::string id = TheDeviceId(std::nullopt);
  Output output(arguments, std::nullopt);
  output.Line(id);
  output.Close();
  return 0;
}

Options Parse(Command command, const std::vector<Argument>& arguments) {
  Options options;
  options.command = command;
  const std::string help = std::string(" (see velmora help ") + CommandName(command) + ")";
  bool endOfOptions = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i].bytes;
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
      continue;
    }
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      if (options.text || options.textFromInput) throw Refusal{"more than one text given" + help, UsageError};
      if (!endOfOptions && arg == "-") {
        options.textFromInput = true;
      } else {
        options.text = Value{arg, i, 0};
      }
      continue;
    }
    const KnownOption* known = nullptr;
    std::string shown = arg;
    std::optional<std::size_t> valueAt;
    if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      if (equals != std::string_view::npos) {
        valueAt = 2 + equals + 1;
        shown = arg.substr(0, 2 + equals);
      }
      for (const KnownOption& candidate : KnownOptions) {
        if (candidate.name == body.substr(0, equals)) known = &candidate;
      }
    } else if (arg.size() == 2) {
      for (const KnownOption& candidate : KnownOptions) {
        if (candidate.letter == arg[1]) known = &candidate;
      }
    }
    if (known == nullptr || (known->commands & command) == 0) {
      throw Refusal{"unknown option " + shown + " for velmora " + CommandName(command) + help, UsageError};
    }
    if (known->flag != nullptr) {
      if (valueAt) throw Refusal{shown + " takes no value", UsageError};
      options.*(known->flag) = true;
    } else if (valueAt) {
      options.*(known->value) = Value{arg.substr(*valueAt), i, *valueAt};
    } else {
      if (i + 1 >= arguments.size()) throw Refusal{shown + " needs a value", UsageError};
      ++i;
      options.*(known->value) = Value{arguments[i].bytes, i, 0};
    }
  }
#if !defined(_WIN32)
  if (options.ansi) throw Refusal{"--ansi is for velmora.exe on Windows; here arguments are bytes as they are", UsageError};
#endif
  return options;
}

void Print(const std::string& text) {
  Output output({}, std::nullopt);
  output.Write(text);
  output.Close();
}

int Run(const std::vector<Argument>& arguments) {
  if (arguments.empty()) throw Refusal{"no command given\n\n" + Usage(std::nullopt), UsageError};
  const std::string& first = arguments[0].bytes;
  if (first == "--version" || first == "-V") {
    Print("velmora " VELMORA_VERSION_STRING "\n");
    return 0;
  }
  if (first == "help" || first == "--help" || first == "-h") {
    if (arguments.size() > 2) throw Refusal{"help takes at most one command", UsageError};
    std::optional<Command> command;
    if (arguments.size() == 2) {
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

#if defined(_WIN32)
int main() {
  try {
    return Run(CommandLine());
#else
int main(int argc, char** argv) {
  try {
    return Run(CommandLine(argc, argv));
#endif
  } catch (const Refusal& refusal) {
    std::fprintf(stderr, "velmora: %s\n", refusal.message.c_str());
    return refusal.status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora: %s\n", error.what());
    return 1;
  }
}

// velmora: the command-line host. Encrypts and decrypts texts as any host of the library does,
// through its five exported functions and this machine's device identity; with --device-id it
// uses the library's core directly, so that a ciphertext made on another machine can be
// decrypted where its device identifier and user text are known.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "Velmora.h"
#include "context/cipher_context.h"
#include "context/imported_identity.h"
#include "crypto/text_codec.h"

namespace {

constexpr const char* Usage =
    "Usage:\n"
    "  velmora encode --user TEXT [--device-id ID] [TEXT | -]\n"
    "  velmora decode --user TEXT [--device-id ID] [HEX | -]\n"
    "  velmora device-id\n"
    "  velmora help\n"
    "\n"
    "encode prints the ciphertext of TEXT, decode the text of the hexadecimal ciphertext HEX,\n"
    "each followed by a line end. Without TEXT or HEX, or with -, the whole of standard input is\n"
    "read, bytes as they are (a decode ignores line ends after the ciphertext). Texts are at\n"
    "most 4096 bytes, ciphertexts at most 8224 characters.\n"
    "\n"
    "The key comes from the user text and this machine's device identifier, or from ID when\n"
    "--device-id is given, so that a ciphertext made on another machine can be decrypted.\n"
    "device-id prints this machine's device identifier.\n";

// A refusal: its message goes to standard error, its code becomes the exit status.
struct Refusal {
  std::string message;
  int status = 1;
};

enum class Direction { Encode, Decode };

struct Request {
  Direction direction = Direction::Encode;
  std::optional<std::string> user;
  std::optional<std::string> deviceId;
  std::optional<std::string> input;  // none: standard input
};

std::string ReadStandardInput() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string data;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) data.append(chunk, got);
  if (std::ferror(stdin)) throw Refusal{"cannot read standard input"};
  return data;
}

void WriteLine(std::string_view bytes) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Request ParseArguments(Direction direction, const std::vector<std::string_view>& args) {
  Request request;
  request.direction = direction;
  bool positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--user" || arg == "--device-id") {
      if (i + 1 >= args.size()) throw Refusal{std::string(arg) + " needs a value", 2};
      (arg == "--user" ? request.user : request.deviceId) = std::string(args[++i]);
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      throw Refusal{"unknown option " + std::string(arg) + " (see velmora help)", 2};
    } else if (positional) {
      throw Refusal{"more than one text given (see velmora help)", 2};
    } else {
      positional = true;
      if (arg != "-") request.input = std::string(arg);
    }
  }
  if (!request.user) throw Refusal{"no user text: --user TEXT is required", 2};
  if (request.user->empty()) throw Refusal{"the user text must not be empty", 2};
  if (request.user->find('\0') != std::string::npos) throw Refusal{"the user text contains a zero byte", 2};
  if (request.deviceId && request.deviceId->empty()) throw Refusal{"the device identifier must not be empty", 2};
  return request;
}

// The text or ciphertext, checked against its limit and for zero bytes, which would end it early.
std::string Input(const Request& request) {
  std::string input = request.input ? *request.input : ReadStandardInput();
  if (request.direction == Direction::Decode) {
    while (!input.empty() && (input.back() == '\n' || input.back() == '\r')) input.pop_back();
  }
  if (input.find('\0') != std::string::npos) throw Refusal{"the input contains a zero byte, which would end it there"};
  if (request.direction == Direction::Encode && input.size() > velmora::MaxEncodeInput) {
    throw Refusal{"the text is " + std::to_string(input.size()) + " bytes; the limit is " +
                  std::to_string(velmora::MaxEncodeInput) + " bytes"};
  }
  if (request.direction == Direction::Decode && input.size() > velmora::MaxDecodeInput) {
    throw Refusal{"the ciphertext is " + std::to_string(input.size()) + " characters; the limit is " +
                  std::to_string(velmora::MaxDecodeInput) + " characters"};
  }
  return input;
}

void Check(int result, const char* call) {
  switch (result) {
    case VELMORA_RESULT_OK: return;
    case VELMORA_RESULT_NOT_READY:
      throw Refusal{"no device identifier on this machine (the device identity library gave none)"};
    case VELMORA_RESULT_NO_MEMORY: throw Refusal{std::string(call) + ": out of memory"};
    default: throw Refusal{std::string(call) + " refused the input (result " + std::to_string(result) + ")"};
  }
}

// Through the exported functions, as any host does.
std::string RunThroughLibrary(const Request& request, const std::string& input) {
  Check(KVX_SetUserInfo(request.user->c_str()), "KVX_SetUserInfo");
  int length = 0;
  const bool encode = request.direction == Direction::Encode;
  Check(encode ? KVX_EncodeAESCBC(&length, input.c_str()) : KVX_DecodeAESCBC(&length, input.c_str()),
        encode ? "KVX_EncodeAESCBC" : "KVX_DecodeAESCBC");
  std::vector<char> buffer(static_cast<std::size_t>(length));
  Check(encode ? KVX_GetEncodedData(buffer.data()) : KVX_GetDecodedData(buffer.data()),
        encode ? "KVX_GetEncodedData" : "KVX_GetDecodedData");
  return std::string(buffer.data(), static_cast<std::size_t>(length) - 1);
}

// With a known identifier, through the core.
std::string RunWithDeviceId(const Request& request, const std::string& input) {
  velmora::CipherContext context(velmora::MakeText(*request.deviceId));
  context.SetUserInfo(*request.user);
  const velmora::Text& result =
      request.direction == Direction::Encode ? context.EncodeText(input) : context.DecodeText(input);
  return std::string(velmora::View(result));
}

int Run(const std::vector<std::string_view>& args) {
  if (args.empty()) throw Refusal{std::string("no command given\n\n") + Usage, 2};
  const std::string_view command = args[0];
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << Usage;
    return 0;
  }
  if (command == "device-id") {
    if (!rest.empty()) throw Refusal{"device-id takes no arguments", 2};
    // The identifier exactly as the library sees it, converted to the user's default encoding.
    velmora::ImportedDeviceIdentity identity;
    const velmora::Text id = velmora::LoadDeviceId(identity);
    if (id.empty()) throw Refusal{"no device identifier on this machine (the device identity library gave none)"};
    WriteLine(velmora::View(id));
    return 0;
  }
  if (command != "encode" && command != "decode") {
    throw Refusal{"unknown command " + std::string(command) + " (see velmora help)", 2};
  }
  for (std::string_view arg : rest) {
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      return 0;
    }
  }
  const Request request = ParseArguments(command == "encode" ? Direction::Encode : Direction::Decode, rest);
  const std::string input = Input(request);
  WriteLine(request.deviceId ? RunWithDeviceId(request, input) : RunThroughLibrary(request, input));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const Refusal& refusal) {
    std::cerr << "velmora: " << refusal.message << '\n';
    return refusal.status;
  } catch (const std::exception& error) {
    std::cerr << "velmora: " << error.what() << '\n';
    return 1;
  }
}

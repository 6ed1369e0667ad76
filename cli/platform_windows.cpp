// The platform layer on Windows: the wide command line, wide file names, the console; see
// platform.h.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "items.h"
#include "platform.h"

namespace velmora::cli {

namespace {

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

std::wstring WideValue(const std::vector<Argument>& arguments, const Value& value) {
  return arguments[value.argument].wide.substr(value.offset);
}

}  // namespace

std::vector<Argument> CommandLine(int, char**) {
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
    (*id)->bytes = ConvertId(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
    if ((*id)->bytes.empty() && !wide.empty()) {
      throw Refusal{"the device identifier in argument " + std::to_string((*id)->argument + 1) +
                    " cannot be converted to this machine's encoding"};
    }
  }
}

std::FILE* OpenFile(const std::vector<Argument>& arguments, const Value& name, bool forWriting) {
  return _wfopen(WideValue(arguments, name).c_str(), forWriting ? L"wb" : L"rb");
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
std::string SystemError(int error) { return std::strerror(error); }

}  // namespace velmora::cli

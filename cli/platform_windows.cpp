// The platform layer on Windows: the wide command line, wide file names, the console; see
// platform.h.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
// windows.h first, in a block of its own: shellapi.h needs what it declares.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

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
  const int size = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       utf8 ? nullptr : &usedDefault);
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
    std::vector<Value*> texts;
    for (std::optional<UserSource>* user : {&options.user, &options.fromUser, &options.toUser}) {
      if (*user && (*user)->from == UserFrom::Text) texts.push_back(&(*user)->value);
    }
    if (options.text) texts.push_back(&*options.text);
    for (Value* text : texts) {
      bool lossy = false;
      text->bytes = Narrow(WideValue(arguments, *text), codePage, lossy);
      if (lossy) {
        throw Refusal{"argument " + std::to_string(text->argument + 1) + " has a character that the ANSI code page " +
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

PathText PathOf(const std::vector<Argument>& arguments, const Value& name) { return WideValue(arguments, name); }

namespace {

// The temporary file that a console interrupt must remove. The handler runs on a thread of its
// own; it reads only what is fully written before the flag is set.
wchar_t pendingTemporary[32768];
volatile LONG pendingSet = 0;

// The console's mode while a user text is asked with its echo off.
volatile LONG consoleSaved = 0;
DWORD savedConsoleMode = 0;

BOOL WINAPI OnConsoleInterrupt(DWORD) {
  if (InterlockedCompareExchange(&consoleSaved, 0, 0) != 0)
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedConsoleMode);
  // The file is open with FILE_SHARE_DELETE, so it goes when the process ends and closes it.
  if (InterlockedCompareExchange(&pendingSet, 0, 0) != 0) DeleteFileW(pendingTemporary);
  return FALSE;  // the default handler then ends the process
}

void Pending(const std::wstring* path) {
  InterlockedExchange(&pendingSet, 0);
  if (path == nullptr || path->size() >= sizeof pendingTemporary / sizeof pendingTemporary[0]) return;
  std::memcpy(pendingTemporary, path->c_str(), (path->size() + 1) * sizeof(wchar_t));
  InterlockedExchange(&pendingSet, 1);
}

HANDLE HandleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

FileIdentity IdentityOf(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information)) {
    return {true, information.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  }
  // Wine refuses the call above for a handle inherited from a Linux process, but answers this
  // one, without the volume. Its information class is Windows 8's, later than the headers the
  // build is held to (Vista), so it is spelled out here; older systems refuse it.
  struct {
    ULONGLONG VolumeSerialNumber;
    struct {
      BYTE Identifier[16];
    } FileId;
  } id{};
  constexpr auto FileIdInformation = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);  // FileIdInfo
  if (!GetFileInformationByHandleEx(handle, FileIdInformation, &id, sizeof id)) return {};
  unsigned long long index = 0;
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  return {true, id.VolumeSerialNumber, index, id.VolumeSerialNumber != 0};
}

// An existing file or folder opened for its attributes alone, sharing everything.
HANDLE OpenForAttributes(const PathText& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    default: return EIO;
  }
}

}  // namespace

void PrepareProcess() {
  // msvcrt reports a write into a closed pipe as a failed write (EPIPE or EINVAL); there is no
  // signal to ignore.
  SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
}

std::FILE* OpenFile(const PathText& path, bool forWriting) { return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb"); }

void BinaryMode(std::FILE* file) { _setmode(_fileno(file), _O_BINARY); }
bool IsTerminal(std::FILE* file) { return _isatty(_fileno(file)) != 0; }

bool SameTerminal(std::FILE* a, std::FILE* b) {
  // A process has one console; a redirected stream is no console handle.
  DWORD mode = 0;
  return IsTerminal(a) && IsTerminal(b) && GetConsoleMode(HandleOf(a), &mode) && GetConsoleMode(HandleOf(b), &mode);
}

std::string SystemError(int error) { return std::strerror(error); }

std::string WriteError(int error) {
  const DWORD last = GetLastError();
  if (last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE || last == ERROR_PIPE_NOT_CONNECTED) {
    return std::strerror(EPIPE);
  }
  return std::strerror(error);
}

FileIdentity IdentityOf(const PathText& path) {
  const HANDLE handle = OpenForAttributes(path);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileIdentity identity = IdentityOf(handle);
  CloseHandle(handle);
  return identity;
}

FileIdentity IdentityOf(std::FILE* stream) { return IdentityOf(HandleOf(stream)); }

std::optional<unsigned long long> SizeOf(std::FILE* stream) {
  const HANDLE handle = HandleOf(stream);
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    return std::nullopt;
  }
  return static_cast<unsigned long long>(size.QuadPart);
}

std::optional<std::string> EnvironmentValue(const std::vector<Argument>& arguments, const Value& name, bool ansi) {
  const wchar_t* value = _wgetenv(WideValue(arguments, name).c_str());
  if (value == nullptr) return std::nullopt;
  bool lossy = false;
  const UINT codePage = ansi ? GetACP() : CP_UTF8;
  std::string bytes = Narrow(value, codePage, lossy);
  if (lossy) {
    throw Refusal{"the environment variable " + name.bytes + " has a character that the code page " +
                  std::to_string(codePage) + " cannot represent"};
  }
  return bytes;
}

bool ReadDescriptorLine(int descriptor, std::size_t limit, std::string& line) {
  line.clear();
  for (;;) {
    char c = 0;
    const int got = _read(descriptor, &c, 1);
    if (got < 0) return false;
    if (got == 0 || c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() == limit) {
      errno = EFBIG;
      return false;
    }
    line.push_back(c);
  }
}

// A console that standard input does not lead to is not looked for: the user text is asked only
// where standard input is the console.
bool HasOtherTerminal() { return false; }

bool AskHidden(const char* question, bool ansi, std::string& answer) {
  const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    errno = ENOTTY;
    return false;
  }
  savedConsoleMode = mode;
  InterlockedExchange(&consoleSaved, 1);
  SetConsoleMode(console, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::fputs(question, stderr);
  std::fflush(stderr);
  std::wstring typed;
  wchar_t units[256];
  DWORD got = 0;
  bool done = false;
  while (ReadConsoleW(console, units, 256, &got, nullptr) && got > 0) {
    typed.append(units, got);
    if (typed.find(L'\n') != std::wstring::npos || typed.find(L'\r') != std::wstring::npos) {
      done = true;
      break;
    }
  }
  SetConsoleMode(console, mode);
  InterlockedExchange(&consoleSaved, 0);
  std::fputs("\n", stderr);
  typed = typed.substr(0, typed.find_first_of(L"\r\n"));
  bool lossy = false;
  answer = Narrow(typed, ansi ? GetACP() : CP_UTF8, lossy);
  if (!done || lossy) errno = lossy ? EILSEQ : EIO;
  return done && !lossy;
}

bool IsRegularOrMissing(const PathText& path) {
  const HANDLE handle = OpenForAttributes(path);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  return regular;
}

std::optional<int> DescriptorNamed(const PathText&) { return std::nullopt; }

std::FILE* OpenDescriptor(int descriptor) {
  const int copy = _dup(descriptor);
  std::FILE* file = copy >= 0 ? _fdopen(copy, "wb") : nullptr;
  if (file == nullptr && copy >= 0) _close(copy);
  return file;
}

std::string ReplacementProblem(const PathText& path) {
  const HANDLE handle = OpenForAttributes(path);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!known) return {};
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return "is read-only";
  if (information.nNumberOfLinks > 1) {
    return "has " + std::to_string(information.nNumberOfLinks) +
           " names (hard links), and the others would go on holding the old contents";
  }
  return {};
}

std::FILE* CreateReplacement(const PathText& target, PathText& temporary, bool, std::string&) {
  // The new file takes the folder's inheritable permissions, as any file made there does; in a
  // user's own folders they leave other users out.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target + L".velmora-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = ErrnoOf(error);
      return nullptr;
    }
    Pending(&temporary);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
    if (file == nullptr) {
      if (descriptor >= 0) {
        _close(descriptor);
      } else {
        CloseHandle(handle);
      }
      DeleteFileW(temporary.c_str());
      Pending(nullptr);
      errno = EIO;
    }
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

bool FinishReplacement(std::FILE* file, const PathText& temporary, const PathText& target, bool) {
  int error = 0;
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) {
    error = errno != 0 ? errno : EIO;
  } else if (_commit(_fileno(file)) != 0) {
    error = errno;
  }
  if (std::fclose(file) != 0 && error == 0) error = errno;
  // A read-only file (replaced only with --force) takes no replacement while it is marked so;
  // the mark goes to the new file.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (error == 0 && readOnly)
    SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (error == 0 &&
      !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ErrnoOf(GetLastError());
  }
  if (readOnly && error == 0) {
    SetFileAttributesW(target.c_str(), GetFileAttributesW(target.c_str()) | FILE_ATTRIBUTE_READONLY);
  } else if (readOnly) {
    SetFileAttributesW(target.c_str(), attributes);
  }
  if (error != 0) DeleteFileW(temporary.c_str());
  Pending(nullptr);
  errno = error;
  return error == 0;
}

void AbandonReplacement(std::FILE* file, const PathText& temporary) {
  std::fclose(file);
  DeleteFileW(temporary.c_str());
  Pending(nullptr);
}

}  // namespace velmora::cli

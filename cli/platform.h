// What differs between Linux and Windows: the command line, opening files, telling files and
// terminals apart. platform_posix.cpp and platform_windows.cpp each define all of it.
#pragma once

#include <cstdio>
#include <optional>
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

// A file's name as the system takes it: bytes on POSIX, UTF-16 on Windows.
#if defined(_WIN32)
using PathText = std::wstring;
#else
using PathText = std::string;
#endif
PathText PathOf(const std::vector<Argument>& arguments, const Value& name);

// Once, before anything else: a write into a closed pipe or over the file size limit fails
// (EPIPE, EFBIG) instead of ending the process, and every signal from outside that ends it
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1 ...; a console's Ctrl+C) first removes
// the temporary file of a replacement that is under way and turns the terminal's echo back on.
void PrepareProcess();

// The descriptor that a name stands for (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N),
// which is written as it is, as a shell's redirection does: never followed to the file behind it
// and replaced. Nothing for any other name, and on Windows.
std::optional<int> DescriptorNamed(const PathText& path);
// A stream that writes to a copy of descriptor; null with errno when it is not open.
std::FILE* OpenDescriptor(int descriptor);

std::FILE* OpenFile(const PathText& path, bool forWriting);
void BinaryMode(std::FILE* file);
bool IsTerminal(std::FILE* file);
// Whether both streams are terminals, and the same one.
bool SameTerminal(std::FILE* a, std::FILE* b);
std::string SystemError(int error);
// The reason a write failed: on Windows a closed pipe comes as EINVAL, and is told as on POSIX.
std::string WriteError(int error);

// Which file a name or an open stream is: the device and inode on POSIX, the volume serial
// number and file index on Windows. Links, "./", "\\?\" and redirections all end at the same
// identity; names are never compared. known is false for what is no file (a missing name, a
// pipe, a terminal).
struct FileIdentity {
  bool known = false;
  unsigned long long volume = 0;
  unsigned long long index = 0;
  // Wine gives no volume for a handle that a Linux parent passed in (standard input); the file
  // index alone then decides, which at worst refuses a run that would have been safe.
  bool volumeKnown = true;
  bool operator==(const FileIdentity& other) const {
    return known && other.known && index == other.index &&
           (volume == other.volume || !volumeKnown || !other.volumeKnown);
  }
};
FileIdentity IdentityOf(const PathText& path);
FileIdentity IdentityOf(std::FILE* stream);
// The size of a regular file open in stream; nothing for a pipe or a terminal.
std::optional<unsigned long long> SizeOf(std::FILE* stream);

// The value of an environment variable, nothing when it is unset (on Windows the wide value, as
// UTF-8, or in the ANSI code page with ansi).
std::optional<std::string> EnvironmentValue(const std::vector<Argument>& arguments, const Value& name, bool ansi);
// Reads descriptor up to its first line end or its end, at most limit bytes, byte by byte so that
// nothing past the line is taken from a descriptor someone else goes on reading; false with errno.
bool ReadDescriptorLine(int descriptor, std::size_t limit, std::string& line);
// Whether there is a terminal to ask on besides standard input: on POSIX the process's
// controlling terminal (/dev/tty), as ssh and gpg ask, so that a user text can be asked while
// standard input is the text; on Windows none.
bool HasOtherTerminal();
// Asks question and reads a line with the echo off, on the controlling terminal when there is
// one (POSIX), else on standard input, the question on standard error; false, with errno, when
// that cannot be done. An interrupt meanwhile turns the echo back on.
bool AskHidden(const char* question, bool ansi, std::string& answer);

// Replacing a file: written to a temporary file beside it, which takes its place only when
// everything is written, so that a failed or interrupted run leaves the old file as it was.
// An existing file that is not a regular file (a device, a pipe) is written in place instead.
bool IsRegularOrMissing(const PathText& path);
// Why replacing target would not be what its user expects, which only --force overrides: it is
// read-only (no write permission for anyone, or none for this user), or it has more than one
// name (hard links), which would go on holding the old contents. Empty when neither.
std::string ReplacementProblem(const PathText& target);
// A new temporary file beside target, the user's alone while it is written, with target's owner
// and group when it exists (POSIX). Null with errno set when it cannot be made; null with
// problem set when target's owner or group cannot be kept and not force (with force the
// replacement is the user's, and a group that cannot be kept gets no permissions).
std::FILE* CreateReplacement(const PathText& target, PathText& temporary, bool force, std::string& problem);
// Flushes the file to the disk, gives it target's permissions when target exists (else the
// user's alone when privateFile, as it holds decrypted text, else as the umask allows), closes
// it and renames it over target; false with errno set (the temporary file then removed).
bool FinishReplacement(std::FILE* file, const PathText& temporary, const PathText& target, bool privateFile);
void AbandonReplacement(std::FILE* file, const PathText& temporary);

}  // namespace velmora::cli

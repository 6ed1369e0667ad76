// Input and output, every read and write checked, and the progress line of a long run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "platform.h"

namespace velmora::cli {

class Input {
 public:
  // file: a file to read; none, or "-", is standard input.
  Input(const std::vector<Argument>& arguments, const std::optional<Value>& file);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next line without its line end (\n, or \r\n); false at the end. A line is kept up to
  // keep bytes; length is its whole length, so a line over a limit is told without holding it.
  bool NextLine(std::string& line, std::size_t& length, std::size_t keep);
  // All of the input, when it is at most limit bytes; else the first limit + 1 bytes, and
  // nothing more is read.
  std::string All(std::size_t limit);

  FileIdentity Identity() const { return IdentityOf(file_); }
  bool IsStandardInput() const { return file_ == stdin; }
  // The input's size when it is a regular file, and how much of it is read so far.
  std::optional<unsigned long long> Size() const { return SizeOf(file_); }
  unsigned long long Consumed() const { return consumed_ - (end_ - start_); }

 private:
  bool Fill();

  std::FILE* file_ = stdin;
  unsigned long long consumed_ = 0;
  std::string name_ = "standard input";
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// A file named with -o is written beside itself and put in place by Close, so a run that fails
// or is interrupted leaves it as it was. A name that stands for a descriptor (/dev/stdout,
// /dev/fd/N) and what is not a regular file (a device, a pipe) are written in place.
class Output {
 public:
  // file: a file to write; none, or "-", is standard output. privateFile: the output holds
  // decrypted text, so a new file is the user's alone. force: a file is replaced even when it
  // is read-only, has other names or its owner cannot be kept.
  Output(const std::vector<Argument>& arguments, const std::optional<Value>& file, bool privateFile = false,
         bool force = false);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view bytes);
  void Line(std::string_view bytes);
  // Whether the output is a terminal (standard output, or a descriptor named with -o).
  bool IsTerminal() const { return cli::IsTerminal(file_); }
  // Whether the output is the terminal that standard error shows.
  bool IsTerminalOf(std::FILE* other) const { return SameTerminal(file_, other); }
  // Whether a file is being replaced, which Close does and Discard does not.
  bool Replaces() const { return !temporary_.empty(); }
  const std::string& Name() const { return name_; }
  // Flushes and closes the output: only then is a write known to have succeeded.
  void Close();
  // Closes the output; a file being replaced is left as it was.
  void Discard();

 private:
  [[noreturn]] void Fail();

  std::FILE* file_ = stdout;
  std::string name_ = "standard output";
  PathText target_;
  PathText temporary_;  // empty: written in place
  bool private_ = false;
};

// A line on standard error that counts the lines done of a large input, with the share of the
// whole when its size is known. Shown only when standard error is a terminal that the output
// does not go to, so it never mixes with the results.
class Progress {
 public:
  static constexpr std::size_t Every = 10000;
  Progress(const Input& input, const Output& output);
  void Tick(std::size_t lines);
  // Clears the line, before a message or at the end.
  void Clear();

 private:
  const Input& input_;
  std::optional<unsigned long long> total_;
  bool shown_ = false;
  bool terminal_ = false;
};

}  // namespace velmora::cli

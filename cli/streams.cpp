// Input, output and progress; see streams.h.
#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace velmora::cli {

// Reads a run's input and writes its results, turning a failed read or write into a Refusal that
// names the stream. Input serves lines from a buffer that Fill refills, or one whole item through
// All, and both advance consumed_, from which Progress works out its share. Output settles at
// construction whether bytes go to standard output, a descriptor, the named target itself or a
// temporary file. Only Close puts a temporary file in place; Discard and the destructor abandon
// it, so a run must reach Close for its result to count.
Input::Input(const std::vector<Argument>& arguments, const std::optional<Value>& file) {
  if (file && file->bytes != "-") {
    name_ = file->bytes;
    file_ = OpenFile(PathOf(arguments, *file), false);
    if (file_ == nullptr) throw Refusal{"cannot open " + name_ + ": " + SystemError(errno)};
  } else {
    BinaryMode(stdin);
  }
}

Input::~Input() {
  if (file_ != stdin) std::fclose(file_);
}

// A line may span several refills: each pass takes the bytes up to the newline or the buffer's
// end. A last line without a newline still returns true, while an input that ends in a newline
// gives no extra empty line.
bool Input::NextLine(std::string& line, std::size_t& length, std::size_t keep) {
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
    // Kept across passes, because a \r can be the last byte of one buffer and its \n the first of
    // the next, where take is 0. The line itself cannot tell, as it may be cut at keep.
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

std::string Input::All(std::size_t limit) {
  // Unbuffered, so that the stream reads no more than is asked for: an endless input (yes |
  // velmora encode) is refused after limit + 1 bytes, and a descriptor shared with the caller
  // is left where the item ends.
  if (consumed_ == 0) std::setvbuf(file_, nullptr, _IONBF, 0);
  std::string data(limit + 1, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const std::size_t read = std::fread(data.data() + got, 1, data.size() - got, file_);
    if (read == 0) {
      if (std::ferror(file_)) throw Refusal{"cannot read " + name_ + ": " + SystemError(errno)};
      break;
    }
    got += read;
  }
  consumed_ += got;
  data.resize(got);
  return data;
}

// Overwrites the buffer from its start, so it may run only once start_ has reached end_.
bool Input::Fill() {
  start_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (end_ == 0 && std::ferror(file_)) throw Refusal{"cannot read " + name_ + ": " + SystemError(errno)};
  consumed_ += end_;
  return end_ != 0;
}

namespace {
// What --force does to the file with a problem that ReplacementProblem tells.
std::string ForcedMeaning(const std::string& problem) {
  // Matches the exact wording of ReplacementProblem; other wording there would fall to the second
  // meaning.
  return problem == "is read-only" ? ", and the new file keeps its permissions"
                                   : ": this name gets the new contents, the others keep the old";
}
}  // namespace

Output::Output(const std::vector<Argument>& arguments, const std::optional<Value>& file, bool privateFile, bool force) {
  if (file && file->bytes != "-") {
    name_ = file->bytes;
    target_ = PathOf(arguments, *file);
    private_ = privateFile;
    // The last branch below takes a nonzero errno as a failed lookup, so a value from an earlier
    // call must not survive to it.
    errno = 0;
    if (const std::optional<int> descriptor = DescriptorNamed(target_)) {
      file_ = *descriptor == 1 ? stdout : OpenDescriptor(*descriptor);
      if (file_ == stdout) BinaryMode(stdout);
    } else if (IsRegularOrMissing(target_)) {
      const std::string problem = ReplacementProblem(target_);
      if (!problem.empty() && !force)
        throw Refusal{name_ + " " + problem + "; -f (--force) replaces it" + ForcedMeaning(problem)};
      std::string owner;
      file_ = CreateReplacement(target_, temporary_, force, owner);
      if (!owner.empty()) throw Refusal{name_ + ": " + owner + "; -f (--force) replaces it all the same"};
      if (file_ == nullptr && IdentityOf(target_).known) {
        // The file is there; what is missing is a temporary file beside it.
        throw Refusal{"cannot replace " + name_ + ": no temporary file can be made beside it: " + SystemError(errno)};
      }
    } else {
      // A name that cannot even be looked up (a folder that is a file, or out of reach) is
      // refused with its reason, never left to standard output.
      file_ = errno == 0 ? OpenFile(target_, true) : nullptr;
    }
    if (file_ == nullptr) throw Refusal{"cannot open " + name_ + " for writing: " + SystemError(errno)};
  } else {
    BinaryMode(stdout);
  }
}

Output::~Output() {
  // After Close or Discard file_ is null and nothing is left to do.
  if (file_ == nullptr || file_ == stdout) return;
  if (temporary_.empty()) {
    std::fclose(file_);
  } else {
    AbandonReplacement(file_, temporary_);
  }
}

void Output::Write(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail();
}

void Output::Line(std::string_view bytes) {
  Write(bytes);
  if (std::fputc('\n', file_) == EOF) Fail();
}

void Output::Close() {
  std::FILE* file = file_;
  // Cleared before anything can throw, so that the destructor does not close the same stream
  // again.
  file_ = nullptr;
  if (!temporary_.empty()) {
    if (!FinishReplacement(file, temporary_, target_, private_))
      throw Refusal{"cannot write " + name_ + ": " + WriteError(errno)};
    return;
  }
  // The error flag of an earlier write can fail the next test while fflush itself succeeds; a
  // stale errno would then pass for the reason.
  errno = 0;
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  // Taken before the close, which may overwrite the reason.
  const std::string reason = flushed ? std::string() : WriteError(errno);
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) throw Refusal{"cannot write " + name_ + ": " + (flushed ? WriteError(errno) : reason)};
}

void Output::Discard() {
  // Without a temporary file there is nothing to abandon, so this closes normally and can throw as
  // Close does.
  if (file_ == nullptr || file_ == stdout || temporary_.empty()) {
    Close();
    return;
  }
  std::FILE* file = file_;
  file_ = nullptr;
  AbandonReplacement(file, temporary_);
}

void Output::Fail() { throw Refusal{"cannot write " + name_ + ": " + WriteError(errno)}; }

Progress::Progress(const Input& input, const Output& output)
    : input_(input), total_(input.Size()), terminal_(IsTerminal(stderr) && !output.IsTerminalOf(stderr)) {}

void Progress::Tick(std::size_t lines) {
  if (lines % Every != 0 || !terminal_) return;
  if (total_ && *total_ > 0) {
    const double megabytes = static_cast<double>(*total_) / 1e6;
    // Whole percent: 3,000,000 bytes of 12,000,000 give 25. Capped because a file can grow after
    // its size was taken.
    const unsigned long long share = std::min<unsigned long long>(100, input_.Consumed() * 100 / *total_);
    std::fprintf(stderr, "\rvelmora: %zu lines done, %llu%% of %.1f MB", lines, share, megabytes);
  } else {
    std::fprintf(stderr, "\rvelmora: %zu lines done", lines);
  }
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  // Blanks 60 columns and returns to the first; "velmora: 10000 lines done, 25% of 12.0 MB" takes
  // 41.
  std::fprintf(stderr, "\r%60s\r", "");
  shown_ = false;
}

}  // namespace velmora::cli

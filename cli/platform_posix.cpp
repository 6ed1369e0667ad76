// The platform layer on Linux and other POSIX systems; see platform.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.h"

namespace velmora::cli {

namespace {

// The temporary file that an interrupt must remove. The handler may only read what is fully
// written before the flag is set, hence the fixed buffer and the fences.
char pendingTemporary[4096];
volatile std::sig_atomic_t pendingSet = 0;

// The terminal's settings while a user text is asked with its echo off, and its descriptor.
struct termios savedTerminal;
volatile std::sig_atomic_t terminalSaved = 0;
volatile std::sig_atomic_t savedDescriptor = STDIN_FILENO;

void OnInterrupt(int signal) {
  if (pendingSet != 0) unlink(pendingTemporary);
  if (terminalSaved != 0) tcsetattr(savedDescriptor, TCSAFLUSH, &savedTerminal);
  // The signal is blocked while this runs, so it ends the process, with its own status, only
  // once the handler returns.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// Every signal whose default ends the process and that comes from outside it. The faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) are left to their defaults and to the
// sanitizers, which report them. SIGPIPE and SIGXFSZ are ignored instead: a write into a closed
// pipe or over the file size limit then fails, and is told as any failed write is.
std::vector<int> EndingSignals() {
  std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGABRT, SIGVTALRM, SIGPROF, SIGXCPU};
#if defined(SIGIO)
  signals.push_back(SIGIO);
#endif
#if defined(SIGPWR)
  signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
  signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGLOST)
  signals.push_back(SIGLOST);
#endif
#if defined(SIGRTMIN)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
  return signals;
}

void Pending(const std::string* path) {
  pendingSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path == nullptr || path->size() >= sizeof pendingTemporary) return;
  std::memcpy(pendingTemporary, path->c_str(), path->size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pendingSet = 1;
}

// A symbolic link named with -o is written through, as a shell's > does: the file it leads to is
// replaced and the link stays. A link that leads nowhere is replaced itself.
std::string ThroughLinks(const std::string& target) {
  struct stat status {};
  if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
  char* resolved = realpath(target.c_str(), nullptr);
  if (resolved == nullptr) return target;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

mode_t CreationMask() {
  const mode_t mask = umask(077);
  umask(mask);
  return mask;
}

}  // namespace

std::vector<Argument> CommandLine(int argc, char** argv) {
  std::vector<Argument> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Argument{argv[i]});
  return arguments;
}

void TakeWideForms(Options&, const std::vector<Argument>&) {}

PathText PathOf(const std::vector<Argument>&, const Value& name) { return name.bytes; }

void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<int> signals = EndingSignals();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // One handler at a time: a second signal waits until the first has cleaned up.
  sigemptyset(&action.sa_mask);
  for (const int signal : signals) sigaddset(&action.sa_mask, signal);
  for (const int signal : signals) {
    struct sigaction previous {};
    // A signal the caller has us ignore (a background job's SIGINT) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

std::optional<int> DescriptorNamed(const PathText& path) {
  static constexpr struct {
    const char* name;
    int descriptor;
  } standard[] = {{"/dev/stdin", 0}, {"/dev/stdout", 1}, {"/dev/stderr", 2}};
  for (const auto& entry : standard) {
    if (path == entry.name) return entry.descriptor;
  }
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    const std::size_t length = std::strlen(folder);
    if (path.compare(0, length, folder) != 0 || path.size() == length || path.size() > length + 7) continue;
    int descriptor = 0;
    for (std::size_t i = length; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return std::nullopt;
      descriptor = descriptor * 10 + (path[i] - '0');
    }
    return descriptor;
  }
  return std::nullopt;
}

std::FILE* OpenDescriptor(int descriptor) {
  // A copy of the descriptor shares its open file, and with it its offset and O_APPEND.
  const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  std::FILE* file = fdopen(copy, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(copy);
    errno = error;
  }
  return file;
}

std::FILE* OpenFile(const PathText& path, bool forWriting) {
  return std::fopen(path.c_str(), forWriting ? "wb" : "rb");
}

void BinaryMode(std::FILE*) {}
bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) != 0; }

bool SameTerminal(std::FILE* a, std::FILE* b) {
  struct stat first {};
  struct stat second {};
  return IsTerminal(a) && IsTerminal(b) && fstat(fileno(a), &first) == 0 && fstat(fileno(b), &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

std::string SystemError(int error) { return std::strerror(error); }
std::string WriteError(int error) { return std::strerror(error); }

namespace {
FileIdentity IdentityOf(const struct stat& status) {
  if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return {};
  return {true, static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}
}  // namespace

FileIdentity IdentityOf(const PathText& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  return IdentityOf(status);
}

FileIdentity IdentityOf(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return {};
  return IdentityOf(status);
}

std::optional<unsigned long long> SizeOf(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<unsigned long long>(status.st_size);
}

std::optional<std::string> EnvironmentValue(const std::vector<Argument>&, const Value& name, bool) {
  const char* value = std::getenv(name.bytes.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool ReadDescriptorLine(int descriptor, std::size_t limit, std::string& line) {
  line.clear();
  for (;;) {
    char c = 0;
    const ssize_t got = read(descriptor, &c, 1);
    if (got < 0 && errno == EINTR) continue;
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

namespace {
int OpenControllingTerminal() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }
}  // namespace

bool HasOtherTerminal() {
  const int terminal = OpenControllingTerminal();
  if (terminal < 0) return false;
  close(terminal);
  return true;
}

bool AskHidden(const char* question, bool, std::string& answer) {
  // The controlling terminal, as ssh and gpg ask: standard input may be the text.
  const int own = OpenControllingTerminal();
  const int terminal = own >= 0 ? own : STDIN_FILENO;
  struct termios settings {};
  if (tcgetattr(terminal, &settings) != 0) {
    const int error = errno;
    if (own >= 0) close(own);
    errno = error;
    return false;
  }
  savedTerminal = settings;
  savedDescriptor = terminal;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminalSaved = 1;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  settings.c_lflag |= ECHONL;
  // The echo goes off before the question shows, so nothing typed after it is echoed or lost.
  bool done = tcsetattr(terminal, TCSAFLUSH, &settings) == 0;
  if (own >= 0) {
    const std::size_t length = std::strlen(question);
    done = done && write(own, question, length) == static_cast<ssize_t>(length);
  } else {
    std::fputs(question, stderr);
    std::fflush(stderr);
  }
  done = done && ReadDescriptorLine(terminal, 1 << 16, answer);
  const int error = errno;
  tcsetattr(terminal, TCSAFLUSH, &savedTerminal);
  terminalSaved = 0;
  if (own >= 0) close(own);
  errno = error;
  return done;
}

bool IsRegularOrMissing(const PathText& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode);
}

std::string ReplacementProblem(const PathText& given) {
  const std::string target = ThroughLinks(given);
  struct stat status {};
  if (stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  // root may write any file, so a file that nobody may write counts as read-only too.
  if ((status.st_mode & 0222) == 0 || (access(target.c_str(), W_OK) != 0 && errno == EACCES)) return "is read-only";
  if (status.st_nlink > 1) {
    return "has " + std::to_string(status.st_nlink) +
           " names (hard links), and the others would go on holding the old contents";
  }
  return {};
}

std::FILE* CreateReplacement(const PathText& given, PathText& temporary, bool force, std::string& problem) {
  const std::string target = ThroughLinks(given);
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  temporary = folder + "." + name + ".velmora-XXXXXX";
  // The ending signals wait while the file is made and recorded, so that none comes between
  // the two and leaves it behind.
  sigset_t ending;
  sigset_t before;
  sigemptyset(&ending);
  for (const int signal : EndingSignals()) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  const int descriptor = mkstemp(temporary.data());
  if (descriptor >= 0) Pending(&temporary);
  const int made = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = made;
  if (descriptor < 0) return nullptr;
  // The replacement keeps the file's owner and group where this process may give them: as root,
  // or a group of its own. It is still 0600, so nobody else reads it meanwhile.
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
    const uid_t owner = existing.st_uid == geteuid() ? static_cast<uid_t>(-1) : existing.st_uid;
    if (fchown(descriptor, owner, existing.st_gid) != 0) {
      const int error = errno;
      if (!force) {
        close(descriptor);
        unlink(temporary.c_str());
        Pending(nullptr);
        problem = std::string("its owner and group cannot be kept (") + std::strerror(error) +
                  "), and a replacement would be yours";
        errno = error;
        return nullptr;
      }
      // Forced: the group alone, where it may; one that cannot be kept gets no permissions.
      const int groupKept = fchown(descriptor, static_cast<uid_t>(-1), existing.st_gid);
      static_cast<void>(groupKept);
    }
  }
  // mkstemp makes the file the user's alone, and it stays so until it is whole: it may hold
  // decrypted text, whatever permissions it takes at the end.
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(descriptor);
    unlink(temporary.c_str());
    Pending(nullptr);
    errno = error;
  }
  return file;
}

bool FinishReplacement(std::FILE* file, const PathText& temporary, const PathText& given, bool privateFile) {
  const std::string target = ThroughLinks(given);
  struct stat existing {};
  mode_t mode = privateFile ? 0600 : (0666 & ~CreationMask());
  struct stat written {};
  if (stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
    // A group that could not be kept gets none of the old group's permissions.
    if (fstat(fileno(file), &written) == 0 && written.st_gid != existing.st_gid) mode &= ~static_cast<mode_t>(070);
  }
  int error = 0;
  errno = 0;
  // The permissions are the target's only once the text is all written.
  if (std::fflush(file) != 0 || std::ferror(file)) {
    error = errno != 0 ? errno : EIO;
  } else if (fchmod(fileno(file), mode) != 0 || (fsync(fileno(file)) != 0 && errno != EINVAL)) {
    error = errno;
  }
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  Pending(nullptr);
  errno = error;
  return error == 0;
}

void AbandonReplacement(std::FILE* file, const PathText& temporary) {
  std::fclose(file);
  unlink(temporary.c_str());
  Pending(nullptr);
}

}  // namespace velmora::cli

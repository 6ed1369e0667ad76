// The one description of a family of CPU paths (the AES engines, the hex armour, the zero
// search) and the one selector they share. A family is a table of its paths, from the fallback
// to the fastest, each row the path's name, what it needs of the CPU, whether this build carries
// it and its functions; which paths a CPU can run, which one runs, its name and every list of
// paths (the command line's, the tests') are read from that table, so a new path is a new row.
#pragma once

#include <atomic>
#include <cstddef>

#include "crypto/runtime/cpu_features.h"

namespace velmora::cpu {

// One path of a family; Functions is the family's struct of function pointers.
template <typename Functions>
struct PathRow {
  const char* name;     // as --version --verbose and the tests' names show it
  Features needs;       // every instruction set its functions use
  bool built;           // whether this build carries its code (the target, the build's options)
  Functions functions;  // valid to call only where the path is available
};

// A family's paths in table order, for a range-for.
template <typename Path>
class PathRange {
 public:
  class Iterator {
   public:
    constexpr explicit Iterator(std::size_t index) noexcept : index_(index) {}
    constexpr Path operator*() const noexcept { return static_cast<Path>(index_); }
    constexpr Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    constexpr bool operator==(const Iterator& other) const noexcept = default;

   private:
    std::size_t index_;
  };

  constexpr explicit PathRange(std::size_t count) noexcept : count_(count) {}
  constexpr Iterator begin() const noexcept { return Iterator(0); }
  constexpr Iterator end() const noexcept { return Iterator(count_); }

 private:
  std::size_t count_;
};

// A family: its table and the path it runs. Path is the family's enum, whose values are the
// rows' numbers; row 0 is the fallback, built everywhere and needing nothing (WellFormed). The
// path it runs is chosen from this CPU's features on first use: not a guarded function-local
// static, whose lock the C++ run time would provide; racing first calls work out the same
// answer, and whichever stores first wins. Constant-initialised, so loading the library runs no
// code for it.
template <typename Path, typename Functions>
class PathFamily {
 public:
  using Row = PathRow<Functions>;

  // With picksFastest false the family runs its fallback unless a test selects another path.
  template <std::size_t Count>
  constexpr explicit PathFamily(const Row (&rows)[Count], bool picksFastest = true) noexcept
      : rows_(rows), count_(Count), picksFastest_(picksFastest) {}

  constexpr PathRange<Path> All() const noexcept { return PathRange<Path>(count_); }
  constexpr bool PicksFastest() const noexcept { return picksFastest_; }

  // "unknown" for a value that is no row.
  constexpr const char* Name(Path path) const noexcept { return IsRow(path) ? RowOf(path).name : "unknown"; }
  constexpr Features Needs(Path path) const noexcept { return IsRow(path) ? RowOf(path).needs : Features{}; }

  // Whether this build has the path and a CPU with these features can run it.
  constexpr bool IsAvailable(Path path, const Features& features) const noexcept {
    return IsRow(path) && RowOf(path).built && Covers(features, RowOf(path).needs);
  }
  bool IsAvailable(Path path) const noexcept { return IsAvailable(path, Probe()); }

  // The last row a CPU with these features can run, where the family picks the fastest; else
  // the fallback.
  constexpr Path Fastest(const Features& features) const noexcept {
    for (std::size_t index = picksFastest_ ? count_ : 1; index-- > 1;) {
      if (IsAvailable(static_cast<Path>(index), features)) return static_cast<Path>(index);
    }
    return static_cast<Path>(0);
  }

  // The path the family runs: the fastest on this CPU unless a test selected another.
  Path Active() noexcept {
    const int current = chosen_.load(std::memory_order_relaxed);
    return current != Unchosen ? static_cast<Path>(current) : Choose();
  }

  // For tests and benchmarks; refuses (returns false) a path this CPU or build lacks.
  bool Select(Path path) noexcept {
    if (!IsAvailable(path)) return false;
    chosen_.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
  }

  // A path's functions (the fallback's for a value that is no row), and the active path's.
  constexpr const Functions& FunctionsOf(Path path) const noexcept {
    return (IsRow(path) ? RowOf(path) : rows_[0]).functions;
  }
  const Functions& ActiveFunctions() noexcept { return FunctionsOf(Active()); }

 private:
  static constexpr int Unchosen = -1;

  // The first use's choice, out of line: inlined, the probe and the walk over the table would
  // widen the frame of every caller of Active() (key set-up among them) on every call.
  [[gnu::noinline]] Path Choose() noexcept {
    int current = Unchosen;
    const int fastest = static_cast<int>(Fastest(Probe()));
    // On failure current holds what another thread stored meanwhile.
    if (chosen_.compare_exchange_strong(current, fastest, std::memory_order_relaxed)) current = fastest;
    return static_cast<Path>(current);
  }

  constexpr bool IsRow(Path path) const noexcept { return static_cast<std::size_t>(path) < count_; }
  constexpr const Row& RowOf(Path path) const noexcept { return rows_[static_cast<std::size_t>(path)]; }

  const Row* rows_;
  std::size_t count_;
  bool picksFastest_;
  std::atomic<int> chosen_{Unchosen};
};

// What each family's .cpp checks of its table at compile time: the fallback comes first, needs
// nothing and is built everywhere, and every row has a name.
template <typename Functions, std::size_t Count>
constexpr bool WellFormed(const PathRow<Functions> (&rows)[Count]) noexcept {
  if (!rows[0].built || !Covers(Features{}, rows[0].needs)) return false;
  for (const auto& row : rows) {
    if (row.name == nullptr || row.name[0] == '\0') return false;
  }
  return true;
}

// Whether the row of a path the code names (an enumerator) is the one it means.
template <typename Functions, std::size_t Count, typename Path>
constexpr bool RowIs(const PathRow<Functions> (&rows)[Count], Path path, const char* name) noexcept {
  const auto index = static_cast<std::size_t>(path);
  if (index >= Count) return false;
  const char* own = rows[index].name;
  for (; *own != '\0' && *own == *name; ++own, ++name) {
  }
  return *own == *name;
}

// The questions every family answers alike, as free functions of any family's Path: each
// family's header names its PathFamily to them through FamilyOf(Path) and brings them into its
// namespace (aes::Name(path), hex_armour::Select(path)).
template <typename Path>
concept FamilyPath = requires(Path path) {
  FamilyOf(path).Name(path);
};

template <FamilyPath Path>
bool IsAvailable(Path path) noexcept {
  return FamilyOf(path).IsAvailable(path);
}
template <FamilyPath Path>
bool Select(Path path) noexcept {
  return FamilyOf(path).Select(path);
}
template <FamilyPath Path>
const char* Name(Path path) noexcept {
  return FamilyOf(path).Name(path);
}

}  // namespace velmora::cpu

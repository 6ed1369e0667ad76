// Memory whose last page is inaccessible, for tests that a read stops where it must: a region
// placed to end at the guard page faults on the first byte past its end.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velmora::testing {

class GuardedRegion {
 public:
  GuardedRegion() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, Pages * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    ok_ = base_ != nullptr && VirtualProtect(base_ + (Pages - 1) * page_, page_, PAGE_NOACCESS, &old);
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, Pages * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = base == MAP_FAILED ? nullptr : static_cast<char*>(base);
    ok_ = base_ != nullptr && mprotect(base_ + (Pages - 1) * page_, page_, PROT_NONE) == 0;
#endif
  }
  ~GuardedRegion() {
#if defined(_WIN32)
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_ != nullptr) munmap(base_, Pages * page_);
#endif
  }
  bool Ok() const { return ok_; }
  // size bytes that end at the guard page, filled with fill.
  char* EndingAtGuard(std::size_t size, char fill) {
    char* start = base_ + (Pages - 1) * page_ - size;
    std::memset(start, fill, size);
    return start;
  }

 private:
  static constexpr std::size_t Pages = 4;
  std::size_t page_ = 0;
  char* base_ = nullptr;
  bool ok_ = false;
};

}  // namespace velmora::testing

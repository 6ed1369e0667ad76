// Threads for the tests that call from several at once: std::thread, or on Windows a thread of
// the system's own, since mingw's win32 thread model (the one what ships is built with) has no
// std::thread.
#pragma once

#include <functional>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

namespace velmora::testing {

// Runs body on a new thread; the destructor waits for it.
class JoinedThread {
 public:
  explicit JoinedThread(std::function<void()> body) : body_(std::move(body)) {
#if defined(_WIN32)
    handle_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    if (handle_ == nullptr) body_();  // no thread to be had: run it here rather than not at all
#else
    thread_ = std::thread(body_);
#endif
  }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread() {
#if defined(_WIN32)
    if (handle_ != nullptr) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
    }
#else
    thread_.join();
#endif
  }

 private:
  std::function<void()> body_;
#if defined(_WIN32)
  static DWORD WINAPI Run(void* self) {
    static_cast<JoinedThread*>(self)->body_();
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  std::thread thread_;
#endif
};

}  // namespace velmora::testing

// GoogleTest's thread start-up signal for the Windows test programs, on a Windows event. Its own
// is built on std::mutex and std::condition_variable, which mingw's win32 thread model (the one
// what ships is built with) does not have; GoogleTest takes this one instead when
// GTEST_HAS_NOTIFICATION_ is set, and this header is included ahead of every C++ source of the
// Windows tests.
#pragma once

#include <windows.h>

namespace testing::internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace testing::internal

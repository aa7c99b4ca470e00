// A step run every 20 ms on the test's thread, from inside whatever message
// loop runs there (a modal box, the folder browser), until it succeeds.
#pragma once

#include <windows.h>

#include <functional>

namespace zmbr::test {

class ThreadTimer {
 public:
  // Calls `step` until it returns true. A step that never succeeds is given
  // up after 20 s with a test failure, and `on_give_up` then ends the loop,
  // so that a broken test fails instead of hanging.
  ThreadTimer(std::function<bool()> step, std::function<void()> on_give_up);
  ~ThreadTimer();
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  bool done() const { return done_; }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);

  static ThreadTimer* current_;
  std::function<bool()> step_;
  std::function<void()> on_give_up_;
  ULONGLONG deadline_;
  UINT_PTR id_ = 0;
  bool done_ = false;
  bool busy_ = false;
};

}  // namespace zmbr::test

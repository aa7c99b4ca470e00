/*
 * Runs a step about every 20 ms from the creating thread's message loop until it returns true or
 * 20 s have passed, which fails the test; after either, further ticks do nothing.
 */
#include "tests/support/ThreadTimer.h"

#include <gtest/gtest.h>

#include <utility>

namespace zmbr::test {

// The timer callback carries no user pointer, so it finds its object here; hence one live timer at
// a time.
ThreadTimer* ThreadTimer::current_ = nullptr;

ThreadTimer::ThreadTimer(std::function<bool()> step, std::function<void()> on_give_up)
    : step_(std::move(step)),
      on_give_up_(std::move(on_give_up)),
      deadline_(GetTickCount64() + 20000) {
  current_ = this;
  id_ = SetTimer(nullptr, 0, 20, &ThreadTimer::OnTimer);
}

ThreadTimer::~ThreadTimer() {
  KillTimer(nullptr, id_);
  current_ = nullptr;
}

void CALLBACK ThreadTimer::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  ThreadTimer* self = current_;
  // A step that sends messages may let the timer in again.
  if (!self || self->done_ || self->busy_)
    return;
  self->busy_ = true;
  if (GetTickCount64() > self->deadline_) {
    self->done_ = true;
    ADD_FAILURE() << "the expected window did not come in time";
    if (self->on_give_up_)
      self->on_give_up_();
  } else {
    self->done_ = self->step_();
  }
  self->busy_ = false;
}

}  // namespace zmbr::test

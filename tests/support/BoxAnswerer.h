// Answers the installer window's message boxes from inside their own modal
// loop, with real mouse messages, for tests that drive code which asks.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zmbr::test {

struct AnsweredBox {
  std::wstring text;
  std::wstring caption;  // the box's title; empty when it has none
  UINT type = 0;         // the type word the caller passed
  int icon = -1;         // the icon picture chosen (0 warning, 1 information, 2 error), -1 none
};

// Answers the message boxes this thread shows, in order, each with the next
// button identifier of `answers` (8: the box's own close button) or a key
// (kPressEnter, kPressEscape), and records each box. The answers come from a timer, which runs
// inside the box's modal loop. A box beyond the answers is recorded, marked unexpected and closed,
// so that a test fails on what it checks instead of hanging.
class BoxAnswerer {
 public:
  // Answers given with the keyboard instead of the mouse.
  static constexpr int kPressEnter = -VK_RETURN;
  static constexpr int kPressEscape = -VK_ESCAPE;

  explicit BoxAnswerer(std::vector<int> answers = {});
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  std::vector<AnsweredBox> boxes;
  bool unexpected = false;

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);

  static BoxAnswerer* current_;
  std::vector<int> answers_;
  UINT_PTR timer_ = 0;
  HWND answered_ = nullptr;
};

}  // namespace zmbr::test

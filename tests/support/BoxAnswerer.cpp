#include "tests/support/BoxAnswerer.h"

#include <gtest/gtest.h>

#include "kit/SKit.h"

namespace zmbr::test {

namespace {

BOOL CALLBACK FindBox(HWND window, LPARAM found) {
  SOUI::SHostWnd* host = SOUI::SHostWnd::FromHandle(window);
  if (!host || !IsWindowVisible(window) || !host->FindChildByName(L"msgtext"))
    return TRUE;
  *reinterpret_cast<SOUI::SHostWnd**>(found) = host;
  return FALSE;
}

std::wstring VisibleText(SOUI::SHostWnd* box, const wchar_t* name) {
  SOUI::SWindow* control = box->FindChildByName(name);
  return control && control->IsVisible() ? std::wstring(control->GetWindowText()) : L"";
}

AnsweredBox Record(SOUI::SHostWnd* box) {
  AnsweredBox seen{VisibleText(box, L"msgtext"), VisibleText(box, L"msgtitle")};
  if (auto* kit_box = dynamic_cast<SOUI::SMessageBoxImpl*>(box))
    seen.type = kit_box->GetType();
  // Read once the box has settled: the icon fades in after the box appears.
  auto* icon = box->FindChildByName2<SOUI::SImageWnd>(L"msgicon");
  seen.icon = icon && icon->IsVisible() ? icon->GetIcon() : -1;
  return seen;
}

}  // namespace

BoxAnswerer* BoxAnswerer::current_ = nullptr;

BoxAnswerer::BoxAnswerer(std::vector<int> answers) : answers_(std::move(answers)) {
  current_ = this;
  timer_ = SetTimer(nullptr, 0, 20, OnTimer);
}

BoxAnswerer::~BoxAnswerer() {
  KillTimer(nullptr, timer_);
  current_ = nullptr;
}

void CALLBACK BoxAnswerer::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  BoxAnswerer* self = current_;
  SOUI::SHostWnd* box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
  if (!self || !box || box->m_hWnd == self->answered_)
    return;
  // Its fade and slide first run to their end, as a person would wait.
  if (box->GetRoot() && box->GetRoot()->AdvanceAnimations(GetTickCount()))
    return;
  if (self->boxes.size() >= self->answers_.size()) {
    // Unexpected: record it once and close it, so that the test goes on
    // and fails on what it checks.
    self->unexpected = true;
    self->answered_ = box->m_hWnd;
    self->boxes.push_back(Record(box));
    PostMessageW(box->m_hWnd, WM_CLOSE, 0, 0);
    return;
  }
  self->answered_ = box->m_hWnd;
  const int answer = self->answers_[self->boxes.size()];
  self->boxes.push_back(Record(box));
  box->UpdateNow();
  if (answer < 0) {
    PostMessageW(box->m_hWnd, WM_KEYDOWN, static_cast<WPARAM>(-answer), 1);
    PostMessageW(box->m_hWnd, WM_KEYUP, static_cast<WPARAM>(-answer), 1 | (3u << 30));
    return;
  }
  SOUI::SWindow* button = box->FindChildByID(answer);
  ASSERT_NE(button, nullptr) << "no button " << answer;
  // Where the mouse finds it: moved by the slide of the panel it sits on.
  const RECT rect = button->GetWindowRect();
  POINT centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  for (const SOUI::SWindow* w = button; w; w = w->GetParent()) {
    centre.x += w->AnimationOffset().x;
    centre.y += w->AnimationOffset().y;
  }
  const LPARAM at = MAKELPARAM(centre.x, centre.y);
  PostMessageW(box->m_hWnd, WM_MOUSEMOVE, 0, at);
  PostMessageW(box->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(box->m_hWnd, WM_LBUTTONUP, 0, at);
}

}  // namespace zmbr::test

/*
 * Drives the demo window: it starts two intro animations and answers the events its controls fire.
 * OnFireEvent records animation starts, edits of the folder field and commands in the window's
 * public members, where callers can read them after the event, and then acts on the buttons it
 * knows by name.
 */
#include "tests/kit/DemoWindow.h"

namespace zmbr::test {

using SOUI::SAnimation;
using SOUI::SAutoRefPtr;

void InstallKitMessageBoxTemplate(SOUI::SApplication& app) {
  pugi::xml_document document;
  app.LoadXmlDocByRef(document, L"LAYOUT:xml_kit_messagebox");
  app.SetMsgTemplate(document.child("SOUI"));
}

void DemoWindow::StartIntroAnimations() {
  if (SOUI::SWindow* logo = FindChildByName(L"img_logo_icon")) {
    SAutoRefPtr<SAnimation> fade = GetApp().CreateAnimationByName(L"alpha");
    for (auto [name, value] : {std::pair{L"name", L"IconShow"},
                               {L"startOffset", L"100"},
                               {L"duration", L"300"},
                               {L"interpolator", L"Decelerate"},
                               {L"repeatCount", L"0"},
                               {L"fromAlpha", L"0.0"},
                               {L"toAlpha", L"1.0"}})
      fade->SetAttribute(name, value);
    // The fade waits for its startOffset of 100, so the logo is put into its starting state first;
    // otherwise it could show before the fade begins.
    logo->SetAnimationState(0.0f, 0, 0);
    logo->StartAnimation(fade.Get());
  }
  if (SOUI::SWindow* heading = FindChildByName(L"text_heading")) {
    SAutoRefPtr<SAnimation> slide = GetApp().CreateAnimationByName(L"translate");
    for (auto [name, value] : {std::pair{L"name", L"HeadingDown"},
                               {L"duration", L"300"},
                               {L"interpolator", L"Accelerate"},
                               {L"repeatCount", L"0"},
                               {L"fromYDelta", L"-16"},
                               {L"toYDelta", L"0"}})
      slide->SetAttribute(name, value);
    heading->StartAnimation(slide.Get());
  }
}

bool DemoWindow::OnFireEvent(SOUI::EventArgs& args) {
  if (args.id == SOUI::EVT_ANI_START) {
    started_animations.push_back(args.animationName);
    return true;
  }
  if (args.id == SOUI::EVT_RE_NOTIFY && args.nameFrom == L"edit_install_dir" &&
      args.notifyCode == EN_CHANGE) {
    ++change_notifications;
    return true;
  }
  // Rich-edit notifications other than the one counted above end here too, as not handled.
  if (args.id != SOUI::EVT_CMD)
    return false;
  // Recorded before acting, so the entry is there even while the message box below is still open.
  commands.push_back(args.nameFrom);
  if (args.nameFrom == L"btn_close") {
    DestroyWindow(m_hWnd);
  } else if (args.nameFrom == L"btn_min") {
    SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (args.nameFrom == L"btn_custom_installation") {
    SOUI::SWindow* button = args.sender;
    auto* extended = dynamic_cast<SOUI::SButtonEx*>(button);
    // Toggles the icon between 0 and 1; any other index, or a sender of another class, gives 0.
    button->SetAttribute(L"iconIndex", extended && extended->GetIconIndex() == 0 ? L"1" : L"0");
  } else if (args.nameFrom == L"btn_gradient") {
    if (auto* tab = FindChildByName2<SOUI::STabCtrl>(L"tab_demo"))
      tab->SetCurSel(1);
  } else if (args.nameFrom == L"btn_show_box") {
    SOUI::SMessageBoxImpl box(GetApp());
    last_box_result = box.MessageBox(m_hWnd, L"您确定取消安装Zembra加速器吗？", nullptr,
                                     MB_OKCANCEL | MB_ICONWARNING);
  }
  // Commands without a branch of their own count as handled too.
  return true;
}

}  // namespace zmbr::test

// The demonstration window of the kit, shared by its tests and the
// kit_demo program that the first-frame benchmark starts.
#pragma once

#include <vector>

#include "kit/SKit.h"

namespace zmbr::test {

// Makes the kit tests' own small template the message-box template of `app`,
// so that the kit's box is tested apart from the installer's layout.
void InstallKitMessageBoxTemplate(SOUI::SApplication& app);

class DemoWindow : public SOUI::SHostWnd {
 public:
  explicit DemoWindow(SOUI::SApplication& app) : SOUI::SHostWnd(app, L"LAYOUT:XML_KIT_DEMO") {}

  // Fades the logo in and slides the heading down, as the message box does.
  void StartIntroAnimations();

  int change_notifications = 0;
  std::vector<SOUI::SStringW> started_animations;
  std::vector<SOUI::SStringW> commands;
  int last_box_result = 0;

 protected:
  bool OnFireEvent(SOUI::EventArgs& args) override;
};

}  // namespace zmbr::test

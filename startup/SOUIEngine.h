// Prepares the window kit for the installer window: renderer and image
// decoder, the kit application, the kit's and the installer's resources from
// the running executable, the extended controls, the message-box template and
// the Simplified-Chinese translator. Start-up calls the steps in order.
#pragma once

#include <windows.h>

#include <memory>

#include "kit/SApplication.h"
#include "kit/SResProvider.h"

namespace zmbr {

class SOUIEngine {
 public:
  explicit SOUIEngine(const SOUI::SStringW& decoder_name = L"imgdecoder-gdip");
  ~SOUIEngine();
  SOUIEngine(const SOUIEngine&) = delete;
  SOUIEngine& operator=(const SOUIEngine&) = delete;

  bool Init(HINSTANCE module);
  bool LoadSystemResource();
  void RegisterControls();
  bool LoadAppResource();
  void LoadMessageBoxTemplate();
  bool LoadMultiLangsModule();

  // Init, or the system box "无法正常初使化SOUI" and false; then the other
  // steps in order, each of which only narrows what the windows can show.
  bool Start(HINSTANCE module);

  SOUI::SApplication* GetApp() const { return app_.get(); }
  // Deletes the kit application (after the message loop).
  void DeleteApp() { app_.reset(); }

 private:
  SOUI::SStringW decoder_name_;
  std::unique_ptr<SOUI::SApplication> app_;
  SOUI::SouiFactory factory_;
};

}  // namespace zmbr

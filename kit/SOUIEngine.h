// Prepares the window kit for a program's windows: renderer and image
// decoder, the kit application, the kit's and the program's resources from
// the running executable, the extended controls, the message-box template and
// the Simplified-Chinese translator. Both the installer and the uninstaller
// call the steps in order; what is theirs (the control names of their
// layouts) they hand in.
#pragma once

#include <windows.h>

#include <memory>

#include "kit/SApplication.h"
#include "kit/SResProvider.h"

namespace zmbr {

class SOUIEngine {
 public:
  // `named_ids` (sorted by name, `named_id_count` of them, kept alive by the
  // caller) are the control names the program's code and layouts share.
  explicit SOUIEngine(const SOUI::SStringW& decoder_name = L"imgdecoder-gdip",
                      const SOUI::SNamedID* named_ids = nullptr,
                      int named_id_count = 0);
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
  const SOUI::SNamedID* named_ids_;
  int named_id_count_;
  std::unique_ptr<SOUI::SApplication> app_;
  SOUI::SouiFactory factory_;
};

}  // namespace zmbr

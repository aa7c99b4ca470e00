// Prepares the window kit for a program's windows: renderer and image
// decoder, the kit application, the kit's and the program's resources from
// the running executable, the extended controls, the message-box template and
// the Simplified-Chinese translator. A program calls the steps in order; what
// is its own (its name, the control names of its layouts, what it shows when
// the kit cannot start) stays with it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "kit/SApplication.h"
#include "kit/SLog.h"
#include "kit/SResProvider.h"

namespace zmbr {

class SOUIEngine {
 public:
  // `program` is the source of the engine's log lines. `named_ids` (sorted
  // by name, `named_id_count` of them, kept alive by the caller) are the
  // control names the program's code and layouts share. The engine's and
  // the application's log lines go to `log_sink` (none: the debugger
  // output).
  SOUIEngine(std::wstring program,
             const SOUI::SStringW& decoder_name,
             const SOUI::SNamedID* named_ids = nullptr,
             int named_id_count = 0,
             SOUI::SLogSink log_sink = nullptr);
  ~SOUIEngine();
  SOUIEngine(const SOUIEngine&) = delete;
  SOUIEngine& operator=(const SOUIEngine&) = delete;

  // Makes the application; false (and a log line) when the renderer cannot
  // start or the kit has no decoder of the engine's name.
  [[nodiscard]] bool Init(HINSTANCE module);
  bool LoadSystemResource();
  void RegisterControls();
  bool LoadAppResource();
  void LoadMessageBoxTemplate();
  // True when the translation table was found and installed; without it the
  // application's translator stays empty and texts are shown as written.
  bool LoadMultiLangsModule();

  // Init, then the other steps in order, each of which only narrows what the
  // windows can show. False when Init failed: there is no application.
  [[nodiscard]] bool Start(HINSTANCE module);

  SOUI::SApplication* GetApp() const { return app_.get(); }
  // Deletes the kit application (after the message loop).
  void DeleteApp() { app_.reset(); }

 private:
  std::wstring program_;
  SOUI::SStringW decoder_name_;
  const SOUI::SNamedID* named_ids_;
  int named_id_count_;
  SOUI::SLogSink log_sink_;
  SOUI::SLogger log_;
  std::unique_ptr<SOUI::SApplication> app_;
  SOUI::SouiFactory factory_;
};

}  // namespace zmbr

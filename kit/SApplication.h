// The kit application: resources, the UI definition (strings, colours,
// skins, default attributes, caret, default font), object factories,
// translation, the message-box template, the log and the message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <pugixml.hpp>

#include "kit/SAnimation.h"
#include "kit/SLog.h"
#include "kit/SRender.h"
#include "kit/SResProvider.h"
#include "kit/SSkin.h"
#include "kit/SWindow.h"

namespace SOUI {

SStringW Utf8(const char* text);

struct SCaretStyle {
  Gdiplus::ARGB color = 0xFF000000;
  bool animate = false;
  int fadeTime = 20;
  int showTime = 10;
  SStringW interpolator;
};

struct SNamedID {
  const wchar_t* name;
  int id;
};

class SApplication;

// Factories of controls and skins by element name. What they make belongs to
// the application they are given.
class SObjectFactoryMgr {
 public:
  using WindowFactory = std::function<std::unique_ptr<SWindow>(SApplication&)>;
  using SkinFactory = std::function<SAutoRefPtr<ISkinObj>(SApplication&)>;

  // False (and nothing changed) when the name exists and `replace` is false.
  bool RegisterWindow(const SStringW& name, WindowFactory factory, bool replace);
  bool RegisterSkin(const SStringW& name, SkinFactory factory, bool replace);
  template <class T>
  bool RegisterWindowClass(bool replace = false) {
    return RegisterWindow(
        T::GetClassName(), [](SApplication& app) { return std::make_unique<T>(app); }, replace);
  }
  template <class T>
  bool RegisterSkinClass(bool replace = false) {
    return RegisterSkin(
        T::GetClassName(),
        [](SApplication& app) -> SAutoRefPtr<ISkinObj> { return MakeRef<T>(app); }, replace);
  }
  std::unique_ptr<SWindow> CreateWindowByName(const SStringW& name, SApplication& app) const;
  SAutoRefPtr<ISkinObj> CreateSkinByName(const SStringW& name, SApplication& app) const;

 private:
  std::map<SStringW, WindowFactory> windows_;
  std::map<SStringW, SkinFactory> skins_;
};

// Registers the kit's own controls and skins.
class SObjectDefaultRegister {
 public:
  void RegisterWindows(SObjectFactoryMgr* registry) const;
  void RegisterSkins(SObjectFactoryMgr* registry) const;
};

// One language: contexts of source texts and their translations.
class STranslator : public SObjRef {
 public:
  // <language name=".." id="{GUID}"><context name=".."><message>
  //   <source>..</source><translation>..</translation></message>...
  bool Load(pugi::xml_node language);
  const SStringW& GetName() const { return name_; }
  const SStringW& GetId() const { return id_; }
  bool Translate(const SStringW& source, const SStringW& context, SStringW& out) const;

 private:
  SStringW name_, id_;
  std::map<SStringW, std::map<SStringW, SStringW>> contexts_;
};

class STranslatorMgr : public SObjRef {
 public:
  SAutoRefPtr<STranslator> CreateTranslator() const;
  bool InstallTranslator(SAutoRefPtr<STranslator> translator);
  // The installed translation, or the source itself.
  SStringW Tr(const SStringW& source, const SStringW& context) const;

 private:
  std::vector<SAutoRefPtr<STranslator>> translators_;
};

// Everything a program's windows share: made by the program (through
// zmbr::SOUIEngine) and handed to each of its hosts, which hand it to their
// controls. Used on the thread of the windows.
class SApplication {
 public:
  // `render_factory` draws every window and is not empty.
  SApplication(SAutoRefPtr<SRenderFactory_GDIP> render_factory,
               HINSTANCE module,
               const wchar_t* host_class_name,
               const SObjectDefaultRegister& registry);
  ~SApplication();
  SApplication(const SApplication&) = delete;
  SApplication& operator=(const SApplication&) = delete;

  HINSTANCE GetModule() const { return module_; }
  const SStringW& GetHostClassName() const { return host_class_name_; }
  SRenderFactory_GDIP* GetRenderFactory() const { return render_factory_.Get(); }
  SObjectFactoryMgr& GetObjectFactory() { return factory_; }
  SFontCache& Fonts() const { return render_factory_->Fonts(); }
  // The kit's log lines of this application's windows.
  SLogger& Log() const { return log_; }

  void SetSysResProvider(SAutoRefPtr<SResProviderPE> provider);
  // Adds a provider of application resources and reads the UI definition
  // (a reference such as "uidef:xml_init") from it.
  bool AddResProvider(SAutoRefPtr<SResProviderPE> provider, const wchar_t* uidef);
  void SetNamedID(const SNamedID* table, int count);
  void SetTranslator(SAutoRefPtr<STranslatorMgr> translator);
  STranslatorMgr* GetTranslator() const { return translator_.Get(); }

  // Copies `soui` as the template of every message box of this
  // application; an empty node clears it.
  void SetMsgTemplate(pugi::xml_node soui);
  pugi::xml_node GetMsgTemplate() const { return msg_template_.document_element(); }

  bool LoadXmlDocByRef(pugi::xml_document& doc, const SStringW& reference) const;
  bool GetRawBufferByRef(const SStringW& reference, std::string& out) const;
  SImage LoadImage(const SStringW& reference);

  // Runs the message loop until WM_QUIT and returns its value.
  int Run();

  // The UI definition, reachable from controls.
  SStringW ResolveStringRef(const SStringW& value) const;
  SStringW ResolveColorRef(const SStringW& value) const;
  ISkinObj* GetSkin(const SStringW& name) const;
  pugi::xml_node ObjectDefaults(const char* element) const;
  pugi::xml_node StyleClass(const SStringW& name) const;
  const SFontSpec& DefaultFont() const { return default_font_; }
  const SCaretStyle& Caret() const { return caret_; }
  int NamedId(const SStringW& name) const;
  std::unique_ptr<SWindow> CreateWindowByName(const SStringW& name);
  SAutoRefPtr<ISkinObj> CreateSkinByName(const SStringW& name);
  SAutoRefPtr<SAnimation> CreateAnimationByName(const SStringW& kind) const;
  // A new accessibility child id, never given twice by this application.
  LONG NewAccessibleId() { return ++last_accessible_id_; }

  // Skins and style classes declared by a layout itself.
  void LoadSkins(pugi::xml_node skins);
  void LoadStyles(pugi::xml_node styles);
  bool HasString(const SStringW& name) const { return strings_.count(name) != 0; }

 private:
  bool LoadUiDef(pugi::xml_node uidef);

  // First: the renderer's GDI+ session outlives the pictures and skins below.
  SAutoRefPtr<SRenderFactory_GDIP> render_factory_;
  mutable SLogger log_;
  HINSTANCE module_;
  SStringW host_class_name_;
  SObjectFactoryMgr factory_;
  SAutoRefPtr<SResProviderPE> sys_provider_;
  std::vector<SAutoRefPtr<SResProviderPE>> providers_;
  SAutoRefPtr<STranslatorMgr> translator_;
  std::map<SStringW, int> named_ids_;
  std::map<SStringW, SStringW> strings_;
  std::map<SStringW, SStringW> colors_;
  std::map<SStringW, SAutoRefPtr<ISkinObj>> skins_;
  std::map<SStringW, SImage> images_;
  pugi::xml_document object_defaults_;
  pugi::xml_document styles_;
  pugi::xml_document msg_template_;
  SFontSpec default_font_;
  SCaretStyle caret_;
  bool dp_units_ = true;
  LONG last_accessible_id_ = 0;
};

}  // namespace SOUI

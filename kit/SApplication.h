// The kit application: resources, the UI definition (strings, colours,
// skins, default attributes, caret, default font), object factories,
// translation and the message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <pugixml.hpp>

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

// Factories of controls and skins by element name.
class SObjectFactoryMgr {
 public:
  using WindowFactory = std::function<std::unique_ptr<SWindow>()>;
  using SkinFactory = std::function<ISkinObj*()>;

  // False (and nothing changed) when the name exists and `replace` is false.
  bool RegisterWindow(const SStringW& name, WindowFactory factory, bool replace);
  bool RegisterSkin(const SStringW& name, SkinFactory factory, bool replace);
  template <class T>
  bool RegisterWindowClass(bool replace = false) {
    return RegisterWindow(
        T::GetClassName(), [] { return std::make_unique<T>(); }, replace);
  }
  template <class T>
  bool RegisterSkinClass(bool replace = false) {
    return RegisterSkin(
        T::GetClassName(), [] { return new T(); }, replace);
  }
  std::unique_ptr<SWindow> CreateWindowByName(const SStringW& name) const;
  ISkinObj* CreateSkinByName(const SStringW& name) const;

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
  static bool Create(STranslatorMgr** out);
  bool CreateTranslator(STranslator** out);
  bool InstallTranslator(STranslator* translator);
  // The installed translation, or the source itself.
  SStringW Tr(const SStringW& source, const SStringW& context) const;

 private:
  std::vector<SAutoRefPtr<STranslator>> translators_;
};

class SApplication {
 public:
  SApplication(SRenderFactory_Skia* render_factory,
               HINSTANCE module,
               const wchar_t* host_class_name,
               const SObjectDefaultRegister& registry,
               bool enable_ime);
  ~SApplication();
  SApplication(const SApplication&) = delete;
  SApplication& operator=(const SApplication&) = delete;

  static SApplication* getSingletonPtr();

  HINSTANCE GetModule() const { return module_; }
  const SStringW& GetHostClassName() const { return host_class_name_; }
  SRenderFactory_Skia* GetRenderFactory() const { return render_factory_.Get(); }
  SObjectFactoryMgr& GetObjectFactory() { return factory_; }

  void SetSysResProvider(SResProviderPE* provider);
  // Adds a provider of application resources and reads the UI definition
  // (a reference such as "uidef:xml_init") from it.
  bool AddResProvider(SResProviderPE* provider, const wchar_t* uidef);
  void SetNamedID(const SNamedID* table, int count);
  void SetTranslator(STranslatorMgr* translator);
  STranslatorMgr* GetTranslator() const { return translator_.Get(); }

  bool LoadXmlDocByRef(pugi::xml_document& doc, const SStringW& reference) const;
  bool GetRawBufferByRef(const SStringW& reference, std::string& out) const;
  SImage LoadImage(const SStringW& reference);

  // Runs the message loop until WM_QUIT and returns its value.
  int Run(HWND main_window);

  // The UI definition, reachable from controls.
  static SStringW ResolveStringRef(const SStringW& value);
  static SStringW ResolveColorRef(const SStringW& value);
  static ISkinObj* GetSkin(const SStringW& name);
  static pugi::xml_node ObjectDefaults(const char* element);
  static pugi::xml_node StyleClass(const SStringW& name);
  static SFontSpec DefaultFont();
  static const SCaretStyle& Caret();
  static int NamedId(const SStringW& name);
  static std::unique_ptr<SWindow> CreateWindowByName(const SStringW& name);
  SAnimation* CreateAnimationByName(const SStringW& kind) const;

  // Skins and style classes declared by a layout itself.
  void LoadSkins(pugi::xml_node skins);
  void LoadStyles(pugi::xml_node styles);
  bool HasString(const SStringW& name) const { return strings_.count(name) != 0; }

 private:
  bool LoadUiDef(pugi::xml_node uidef);

  SAutoRefPtr<SRenderFactory_Skia> render_factory_;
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
  SFontSpec default_font_;
  SCaretStyle caret_;
  bool dp_units_ = true;
};

}  // namespace SOUI

/*
 * Builds the kit application around a Skia renderer and a picture decoder, then feeds it
 * resources, extended controls, the message-box template and a translator. Start runs the steps in
 * order. Only Init creates app_, and the later steps dereference it unchecked, so none of them may
 * run before Init has succeeded. A failed Init ends the start, while Start ignores the results of
 * the steps after it.
 */
#include "startup/SOUIEngine.h"

#include <iterator>

#include "kit/SControls.h"
#include "kit/SLog.h"
#include "kit/SMessageBox.h"
#include "kit/SRender.h"
#include "resources/ui/NamedIds.h"

namespace zmbr {

namespace {

constexpr wchar_t kLogTag[] = L"soui4";
constexpr int kLogLevelError = 3;
constexpr wchar_t kLogSource[] = L"ZMBRClientInstaller";

// Names match without regard to case, so L"ImgDecoder-PNG" selects the PNG factory. An unknown
// name returns false with `out` already set to null.
bool CreateDecoderFactory(const SOUI::SStringW& name, SOUI::SImgDecoderFactory** out) {
  *out = nullptr;
  if (name.CompareNoCase(L"imgdecoder-wic") == 0)
    return SOUI::SImgDecoderFactory_WIC_Create(out);
  if (name.CompareNoCase(L"imgdecoder-stb") == 0)
    return SOUI::SImgDecoderFactory_STB_Create(out);
  if (name.CompareNoCase(L"imgdecoder-png") == 0)
    return SOUI::SImgDecoderFactory_PNG_Create(out);
  if (name.CompareNoCase(L"imgdecoder-gdip") == 0)
    return SOUI::SImgDecoderFactory_GDIP_Create(out);
  return false;
}

}  // namespace

SOUIEngine::SOUIEngine(const SOUI::SStringW& decoder_name) : decoder_name_(decoder_name) {}

SOUIEngine::~SOUIEngine() = default;

bool SOUIEngine::Init(HINSTANCE module) {
  SOUI::SRenderFactory_Skia* raw_render = nullptr;
  if (!SOUI::SRenderFactory_Skia::Create(&raw_render)) {
    SOUI::LogFormat(kLogTag, kLogLevelError, kLogSource, L"SOUIEngine::Init",
                    L"load interface [%ls] failed!", L"render");
    return false;
  }
  // Owned from here on, so the early return for a missing decoder below also lets go of the
  // renderer.
  auto render = SOUI::SAutoRefPtr<SOUI::SRenderFactory_Skia>::Adopt(raw_render);

  SOUI::SImgDecoderFactory* raw_decoder = nullptr;
  // Success with a null pointer counts as failure too, since the decoder is handed to the renderer
  // next.
  if (!CreateDecoderFactory(decoder_name_, &raw_decoder) || !raw_decoder) {
    SOUI::LogFormat(kLogTag, kLogLevelError, kLogSource, L"SOUIEngine::Init",
                    L"load interface [%ls] failed!", L"imgdecoder");
    return false;
  }
  auto decoder = SOUI::SAutoRefPtr<SOUI::SImgDecoderFactory>::Adopt(raw_decoder);
  // The application's constructor is not given the decoder; it is reachable only through the
  // renderer.
  render->SetImgDecoderFactory(decoder.Get());

  app_ = std::make_unique<SOUI::SApplication>(render.Get(), module, L"SOUIHOST",
                                              SOUI::SObjectDefaultRegister(), false);
  // The application holds its own references; ours go with the owners.
  return true;
}

bool SOUIEngine::LoadSystemResource() {
  auto provider = factory_.CreateResProvider();
  const bool initialised = provider->Init(app_->GetModule());
  // Set even when Init of the provider failed, unlike LoadAppResource, which adds its provider
  // only after a successful Init.
  app_->SetSysResProvider(provider.Get());
  return initialised;
}

void SOUIEngine::RegisterControls() {
  SOUI::SObjectFactoryMgr& registry = app_->GetObjectFactory();
  registry.RegisterWindowClass<SOUI::SCheckBoxEx>(false);
  registry.RegisterWindowClass<SOUI::SButtonEx>(false);
  registry.RegisterSkinClass<SOUI::SSkinButtonEx>(false);
}

bool SOUIEngine::LoadAppResource() {
  auto provider = factory_.CreateResProvider();
  const bool initialised = provider->Init(app_->GetModule());
  if (initialised) {
    app_->SetNamedID(ui::kNamedIds, static_cast<int>(std::size(ui::kNamedIds)));
    app_->AddResProvider(provider.Get(), L"uidef:xml_init");
  }
  return initialised;
}

void SOUIEngine::LoadMessageBoxTemplate() {
  pugi::xml_document document;
  // The result is not examined: without the layout the document stays empty, and child("SOUI")
  // yields a null node instead of failing.
  app_->LoadXmlDocByRef(document, L"LAYOUT:xml_messagebox");
  SOUI::SMessageBoxImpl::SetMsgTemplate(document.child("SOUI"));
}

// False only when the manager cannot be created. A missing language document still gives true,
// with the manager set but no translator installed.
bool SOUIEngine::LoadMultiLangsModule() {
  SOUI::STranslatorMgr* raw_manager = nullptr;
  if (!SOUI::STranslatorMgr::Create(&raw_manager) || !raw_manager) {
    SOUI::LogFormat(kLogTag, kLogLevelError, kLogSource, L"SOUIEngine::LoadMultiLangsModule",
                    L"load interface [%ls] failed!", L"translator");
    return false;
  }
  auto manager = SOUI::SAutoRefPtr<SOUI::STranslatorMgr>::Adopt(raw_manager);
  app_->SetTranslator(manager.Get());
  pugi::xml_document document;
  if (app_->LoadXmlDocByRef(document, L"translator:lang_cn")) {
    SOUI::STranslator* raw_translator = nullptr;
    if (manager->CreateTranslator(&raw_translator) && raw_translator) {
      auto translator = SOUI::SAutoRefPtr<SOUI::STranslator>::Adopt(raw_translator);
      translator->Load(document.child("language"));
      manager->InstallTranslator(translator.Get());
    }
  }
  return true;
}

bool SOUIEngine::Start(HINSTANCE module) {
  if (!Init(module)) {
    // A plain system box, because at this point there is no kit application to show one.
    MessageBoxW(nullptr, L"无法正常初使化SOUI", L"错误", MB_OK | MB_ICONERROR);
    return false;
  }
  LoadSystemResource();
  RegisterControls();
  LoadAppResource();
  // Looks its layout up through the application's resource providers, so it has to follow
  // LoadAppResource.
  LoadMessageBoxTemplate();
  LoadMultiLangsModule();
  return true;
}

}  // namespace zmbr

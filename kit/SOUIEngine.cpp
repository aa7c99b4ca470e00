/*
 * Builds the kit application and loads what its windows need. Start runs the steps in order: Init
 * creates the application from a renderer and an image decoder, and the later steps add resources,
 * control classes, the message-box template and translations to it. Those steps use app_ without
 * checking it, so they must follow a successful Init. Only a failed Init stops Start.
 */
#include "kit/SOUIEngine.h"

#include "kit/SControls.h"
#include "kit/SLog.h"
#include "kit/SMessageBox.h"
#include "kit/SRender.h"

namespace zmbr {

namespace {

constexpr wchar_t kLogTag[] = L"soui4";
constexpr int kLogLevelError = 3;
constexpr wchar_t kLogSource[] = L"ZMBRClientInstaller";

// GDI+ is the one image decoder this kit has. The other decoders' names
// ("imgdecoder-wic", "imgdecoder-stb", "imgdecoder-png") are known to the
// kit's users but not built in: they fail like an unknown name, as a missing
// decoder module would.
bool CreateDecoderFactory(const SOUI::SStringW& name, SOUI::SImgDecoderFactory** out) {
  *out = nullptr;
  if (name.CompareNoCase(L"imgdecoder-gdip") == 0)
    return SOUI::SImgDecoderFactory_GDIP_Create(out);
  return false;
}

}  // namespace

// The identifier array is not copied here; LoadAppResource reads it later, so it must still exist
// then.
SOUIEngine::SOUIEngine(const SOUI::SStringW& decoder_name,
                       const SOUI::SNamedID* named_ids,
                       int named_id_count)
    : decoder_name_(decoder_name), named_ids_(named_ids), named_id_count_(named_id_count) {}

SOUIEngine::~SOUIEngine() = default;

bool SOUIEngine::Init(HINSTANCE module) {
  SOUI::SRenderFactory_Skia* raw_render = nullptr;
  if (!SOUI::SRenderFactory_Skia::Create(&raw_render)) {
    SOUI::LogFormat(kLogTag, kLogLevelError, kLogSource, L"SOUIEngine::Init",
                    L"load interface [%ls] failed!", L"render");
    return false;
  }
  // The smart pointer takes over the reference from Create, so the renderer is also released when
  // the decoder step below returns early.
  auto render = SOUI::SAutoRefPtr<SOUI::SRenderFactory_Skia>::Adopt(raw_render);

  SOUI::SImgDecoderFactory* raw_decoder = nullptr;
  // Fails for any name other than "imgdecoder-gdip", compared without regard to case. app_ then
  // stays unset.
  if (!CreateDecoderFactory(decoder_name_, &raw_decoder) || !raw_decoder) {
    SOUI::LogFormat(kLogTag, kLogLevelError, kLogSource, L"SOUIEngine::Init",
                    L"load interface [%ls] failed!", L"imgdecoder");
    return false;
  }
  auto decoder = SOUI::SAutoRefPtr<SOUI::SImgDecoderFactory>::Adopt(raw_decoder);
  // The decoder is attached before the application receives the renderer.
  render->SetImgDecoderFactory(decoder.Get());

  app_ = std::make_unique<SOUI::SApplication>(render.Get(), module, L"SOUIHOST",
                                              SOUI::SObjectDefaultRegister(), false);
  // The application holds its own references; ours go with the owners.
  return true;
}

// The provider is handed to the application whether or not its Init succeeded; the result is only
// reported to the caller.
bool SOUIEngine::LoadSystemResource() {
  auto provider = factory_.CreateResProvider();
  const bool initialised = provider->Init(app_->GetModule());
  app_->SetSysResProvider(provider.Get());
  return initialised;
}

// Adds the extended classes to the application's registry, which has to happen before a layout
// that uses them is built.
void SOUIEngine::RegisterControls() {
  SOUI::SObjectFactoryMgr& registry = app_->GetObjectFactory();
  registry.RegisterWindowClass<SOUI::SCheckBoxEx>(false);
  registry.RegisterWindowClass<SOUI::SButtonEx>(false);
  registry.RegisterSkinClass<SOUI::SSkinButtonEx>(false);
}

bool SOUIEngine::LoadAppResource() {
  auto provider = factory_.CreateResProvider();
  const bool initialised = provider->Init(app_->GetModule());
  // Unlike the system provider, one that fails to initialise is not added.
  if (initialised) {
    // The names are set before the provider and its "uidef:xml_init" reference are added.
    if (named_ids_ != nullptr && named_id_count_ > 0)
      app_->SetNamedID(named_ids_, named_id_count_);
    app_->AddResProvider(provider.Get(), L"uidef:xml_init");
  }
  return initialised;
}

void SOUIEngine::LoadMessageBoxTemplate() {
  pugi::xml_document document;
  app_->LoadXmlDocByRef(document, L"LAYOUT:xml_messagebox");
  // If the document has no "SOUI" element, child() gives an empty node. That clears the template,
  // and message boxes fall back to the system one. SetMsgTemplate copies the node, so the local
  // document can end here.
  SOUI::SMessageBoxImpl::SetMsgTemplate(document.child("SOUI"));
}

// The result only tells whether the translator manager was created. When the language document is
// not loaded, the manager stays set without that translator and the result is still true.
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
      // The translator is filled from the document before it is installed in the manager.
      translator->Load(document.child("language"));
      manager->InstallTranslator(translator.Get());
    }
  }
  return true;
}

bool SOUIEngine::Start(HINSTANCE module) {
  if (!Init(module)) {
    // Uses the system's box because the kit's own needs the application that could not be created.
    MessageBoxW(nullptr, L"无法正常初使化SOUI", L"错误", MB_OK | MB_ICONERROR);
    return false;
  }
  LoadSystemResource();
  RegisterControls();
  // Comes before the next two steps, which load their documents by reference through the
  // application.
  LoadAppResource();
  LoadMessageBoxTemplate();
  LoadMultiLangsModule();
  return true;
}

}  // namespace zmbr

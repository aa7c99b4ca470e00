#include "kit/SOUIEngine.h"

#include "kit/SControls.h"
#include "kit/SMessageBox.h"
#include "kit/SRender.h"

namespace zmbr {

SOUIEngine::SOUIEngine(std::wstring program,
                       const SOUI::SStringW& decoder_name,
                       const SOUI::SNamedID* named_ids,
                       int named_id_count,
                       SOUI::SLogSink log_sink)
    : program_(std::move(program)),
      decoder_name_(decoder_name),
      named_ids_(named_ids),
      named_id_count_(named_id_count),
      log_sink_(log_sink),
      log_(std::move(log_sink)) {}

SOUIEngine::~SOUIEngine() = default;

bool SOUIEngine::Init(HINSTANCE module) {
  SOUI::SAutoRefPtr<SOUI::SRenderFactory_GDIP> render = SOUI::SRenderFactory_GDIP::Create();
  if (!render) {
    log_.Format(SOUI::SLogLevel::Error, program_.c_str(), L"SOUIEngine::Init",
                L"load interface [%ls] failed!", L"render");
    return false;
  }
  SOUI::SAutoRefPtr<SOUI::SImgDecoderFactory> decoder =
      SOUI::CreateImgDecoderFactory(decoder_name_);
  if (!decoder) {
    log_.Format(SOUI::SLogLevel::Error, program_.c_str(), L"SOUIEngine::Init",
                L"load interface [%ls] failed!", L"imgdecoder");
    return false;
  }
  render->SetImgDecoderFactory(std::move(decoder));
  app_ = std::make_unique<SOUI::SApplication>(std::move(render), module, L"SOUIHOST",
                                              SOUI::SObjectDefaultRegister());
  app_->Log().SetSink(log_sink_);
  return true;
}

bool SOUIEngine::LoadSystemResource() {
  auto provider = factory_.CreateResProvider();
  const bool initialised = provider->Init(app_->GetModule());
  app_->SetSysResProvider(std::move(provider));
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
  if (initialised) {
    if (named_ids_ != nullptr && named_id_count_ > 0)
      app_->SetNamedID(named_ids_, named_id_count_);
    app_->AddResProvider(std::move(provider), L"uidef:xml_init");
  }
  return initialised;
}

void SOUIEngine::LoadMessageBoxTemplate() {
  pugi::xml_document document;
  app_->LoadXmlDocByRef(document, L"LAYOUT:xml_messagebox");
  app_->SetMsgTemplate(document.child("SOUI"));
}

bool SOUIEngine::LoadMultiLangsModule() {
  auto manager = SOUI::MakeRef<SOUI::STranslatorMgr>();
  app_->SetTranslator(manager);
  pugi::xml_document document;
  if (!app_->LoadXmlDocByRef(document, L"translator:lang_cn"))
    return false;
  SOUI::SAutoRefPtr<SOUI::STranslator> translator = manager->CreateTranslator();
  translator->Load(document.child("language"));
  return manager->InstallTranslator(std::move(translator));
}

bool SOUIEngine::Start(HINSTANCE module) {
  if (!Init(module))
    return false;
  LoadSystemResource();
  RegisterControls();
  LoadAppResource();
  LoadMessageBoxTemplate();
  LoadMultiLangsModule();
  return true;
}

}  // namespace zmbr

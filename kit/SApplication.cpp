/*
 * Turns resource references into the strings, colours, skins, pictures and style nodes that
 * windows are built from. AddResProvider adds a source of bytes and passes the definition read
 * from it to LoadUiDef, which fills tables that controls later query by name. Resource lookups,
 * for XML and pictures alike, meet in GetRawBufferByRef. Repeated definitions add to the tables,
 * so several providers can combine. A lookup that misses gives back its input, zero, null or an
 * empty node, and callers have to allow for that.
 */
#include "kit/SApplication.h"

#include <cwchar>

#include "common/TextConversion.h"
#include "kit/SAnimation.h"
#include "kit/SControls.h"
#include "kit/SEdit.h"
#include "kit/SLog.h"

namespace SOUI {

namespace {

std::string Narrow(const SStringW& text) {
  return zmbr::WideToUtf8(text);
}

}  // namespace

SStringW Utf8(const char* text) {
  return SStringW(zmbr::Utf8ToWide(text ? text : ""));
}

bool SObjectFactoryMgr::RegisterWindow(const SStringW& name, WindowFactory factory, bool replace) {
  if (!replace && windows_.count(name))
    return false;
  windows_[name] = std::move(factory);
  return true;
}

bool SObjectFactoryMgr::RegisterSkin(const SStringW& name, SkinFactory factory, bool replace) {
  if (!replace && skins_.count(name))
    return false;
  skins_[name] = std::move(factory);
  return true;
}

std::unique_ptr<SWindow> SObjectFactoryMgr::CreateWindowByName(const SStringW& name,
                                                               SApplication& app) const {
  auto found = windows_.find(name);
  return found == windows_.end() ? nullptr : found->second(app);
}

SAutoRefPtr<ISkinObj> SObjectFactoryMgr::CreateSkinByName(const SStringW& name,
                                                          SApplication& app) const {
  auto found = skins_.find(name);
  return found == skins_.end() ? SAutoRefPtr<ISkinObj>() : found->second(app);
}

// Registers without replace, so a name already taken keeps its factory. SButtonEx and SCheckBoxEx
// are not among these and need a registration of their own.
void SObjectDefaultRegister::RegisterWindows(SObjectFactoryMgr* registry) const {
  registry->RegisterWindowClass<SWindow>();
  registry->RegisterWindowClass<SCaption>();
  registry->RegisterWindowClass<SStatic>();
  registry->RegisterWindowClass<SImageWnd>();
  registry->RegisterWindowClass<SButton>();
  registry->RegisterWindowClass<SImageButton>();
  registry->RegisterWindowClass<SCheckBox>();
  registry->RegisterWindowClass<SEdit>();
  registry->RegisterWindowClass<STabCtrl>();
  registry->RegisterWindowClass<STabPage>();
  registry->RegisterWindowClass<SProgress>();
}

void SObjectDefaultRegister::RegisterSkins(SObjectFactoryMgr* registry) const {
  registry->RegisterSkinClass<SSkinImgList>();
  registry->RegisterSkinClass<SSkinImgFrame>();
}

bool STranslator::Load(pugi::xml_node language) {
  if (!language)
    return false;
  name_ = Utf8(language.attribute("name").value());
  id_ = Utf8(language.attribute("id").value());
  for (pugi::xml_node context : language.children("context")) {
    // Contexts of the same name are merged, also across repeated calls; a source text that occurs
    // twice keeps the last translation.
    auto& messages = contexts_[Utf8(context.attribute("name").value())];
    for (pugi::xml_node message : context.children("message"))
      messages[Utf8(message.child_value("source"))] = Utf8(message.child_value("translation"));
  }
  return true;
}

// Context and source text must both match exactly. On false, out is left unchanged.
bool STranslator::Translate(const SStringW& source, const SStringW& context, SStringW& out) const {
  auto messages = contexts_.find(context);
  if (messages == contexts_.end())
    return false;
  auto found = messages->second.find(source);
  if (found == messages->second.end())
    return false;
  out = found->second;
  return true;
}

SAutoRefPtr<STranslator> STranslatorMgr::CreateTranslator() const {
  return MakeRef<STranslator>();
}

bool STranslatorMgr::InstallTranslator(SAutoRefPtr<STranslator> translator) {
  if (!translator)
    return false;
  translators_.push_back(std::move(translator));
  return true;
}

// Asks the translators in the order of installation and stops at the first match, so an earlier
// one wins.
SStringW STranslatorMgr::Tr(const SStringW& source, const SStringW& context) const {
  SStringW out;
  for (const auto& translator : translators_)
    if (translator->Translate(source, context, out))
      return out;
  return source;
}

SApplication::SApplication(SAutoRefPtr<SRenderFactory_GDIP> render_factory,
                           HINSTANCE module,
                           const wchar_t* host_class_name,
                           const SObjectDefaultRegister& registry)
    : render_factory_(std::move(render_factory)),
      module_(module),
      host_class_name_(host_class_name) {
  // The factories must be filled before the first UI definition is read, because LoadSkins creates
  // each skin by its element name. The registry itself is needed only during this call.
  registry.RegisterWindows(&factory_);
  registry.RegisterSkins(&factory_);
  default_font_.face = L"微软雅黑";
  default_font_.size = 14;
}

SApplication::~SApplication() {
  // Skins and cached pictures are dropped while render_factory_ is still held, because GDI+
  // objects must be gone before GDI+ shuts down.
  skins_.clear();
  images_.clear();
}

void SApplication::SetSysResProvider(SAutoRefPtr<SResProviderPE> provider) {
  sys_provider_ = std::move(provider);
}

void SApplication::SetNamedID(const SNamedID* table, int count) {
  for (int i = 0; i < count; ++i)
    named_ids_[table[i].name] = table[i].id;
}

void SApplication::SetTranslator(SAutoRefPtr<STranslatorMgr> translator) {
  translator_ = std::move(translator);
}

void SApplication::SetMsgTemplate(pugi::xml_node soui) {
  // Emptied first because append_copy would add a second root, and GetMsgTemplate would go on
  // returning the old one.
  msg_template_.reset();
  if (soui)
    msg_template_.append_copy(soui);
}

bool SApplication::GetRawBufferByRef(const SStringW& reference, std::string& out) const {
  SResRef ref;
  if (!ParseResRef(reference, ref))
    return false;
  // Later providers take precedence; the system one comes last.
  for (auto it = providers_.rbegin(); it != providers_.rend(); ++it)
    if ((*it)->GetRawBuffer(ref.type, ref.name, out))
      return true;
  // Reached only when no application provider had the resource, so an application can override a
  // system resource by reusing its type and name.
  return sys_provider_ && sys_provider_->GetRawBuffer(ref.type, ref.name, out);
}

bool SApplication::LoadXmlDocByRef(pugi::xml_document& doc, const SStringW& reference) const {
  std::string bytes;
  if (!GetRawBufferByRef(reference, bytes))
    return false;
  // load_buffer parses a copy, so bytes may go out of scope while doc lives on. It also discards
  // what doc held before, which lets LoadUiDef reuse one document.
  return doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
}

SImage SApplication::LoadImage(const SStringW& reference) {
  // Only the cache key is lowered, so references that differ in case share one picture; the
  // providers get the reference as written.
  const SStringW key = reference.MakeLower();
  auto cached = images_.find(key);
  if (cached != images_.end())
    return cached->second;
  std::string bytes;
  SImgDecoderFactory* decoder = render_factory_ ? render_factory_->GetImgDecoderFactory() : nullptr;
  SImage image;
  if (decoder && GetRawBufferByRef(reference, bytes))
    image = decoder->Decode(bytes);
  if (!image)
    log_.Format(SLogLevel::Error, L"kit", L"SApplication::LoadImage", L"image %ls not loaded",
                reference.c_str());
  // A failure is cached too, as an empty image: later requests neither search the providers nor
  // log again, even if a provider added since has the picture.
  images_[key] = image;
  return image;
}

bool SApplication::AddResProvider(SAutoRefPtr<SResProviderPE> provider, const wchar_t* uidef) {
  if (!provider)
    return false;
  // Added before the definition is read, since the reference is resolved through the providers,
  // newest first. It stays installed even if the definition cannot be loaded.
  providers_.push_back(std::move(provider));
  if (!uidef)
    return true;
  pugi::xml_document doc;
  if (!LoadXmlDocByRef(doc, uidef)) {
    log_.Format(SLogLevel::Error, L"kit", L"SApplication::AddResProvider", L"uidef %ls not found",
                uidef);
    return false;
  }
  return LoadUiDef(doc.child("uidef"));
}

bool SApplication::LoadUiDef(pugi::xml_node uidef) {
  if (!uidef)
    return false;
  if (pugi::xml_node font = uidef.child("font"))
    default_font_ = ParseFontSpec(Utf8(font.attribute("value").value()), default_font_);
  if (pugi::xml_node unit = uidef.child("unit"))
    dp_units_ = strcmp(unit.attribute("defUnit").value(), "px") != 0;
  // One document serves three tables in turn. A table that cannot be loaded is skipped without
  // failing the definition, and repeated names take the newer value.
  pugi::xml_document table;
  if (LoadXmlDocByRef(table, Utf8(uidef.child("string").attribute("src").value())))
    for (pugi::xml_node entry : table.document_element().children())
      strings_[Utf8(entry.name())] = Utf8(entry.attribute("value").value());
  // Colours before skins: colour skins refer to them.
  if (LoadXmlDocByRef(table, Utf8(uidef.child("color").attribute("src").value())))
    for (pugi::xml_node entry : table.document_element().children())
      colors_[Utf8(entry.name())] = Utf8(entry.attribute("value").value());
  if (LoadXmlDocByRef(table, Utf8(uidef.child("skin").attribute("src").value())))
    LoadSkins(table.document_element());
  if (pugi::xml_node caret = uidef.child("caret")) {
    ParseColor(ResolveColorRef(Utf8(caret.attribute("color").value())), caret_.color);
    caret_.animate = caret.attribute("animate").as_int() != 0;
    caret_.fadeTime = caret.attribute("fadeTime").as_int(20);
    caret_.showTime = caret.attribute("showTime").as_int(10);
    caret_.interpolator = Utf8(caret.attribute("interpolator").value());
  }
  if (pugi::xml_node defaults = uidef.child("objattr")) {
    // Entries are copied because the source document is local to AddResProvider. Later definitions
    // append to the same root, and ObjectDefaults returns the first child of a name, so the
    // earliest entry for an element wins.
    pugi::xml_node root = object_defaults_.document_element();
    if (!root)
      root = object_defaults_.append_child("objattr");
    for (pugi::xml_node entry : defaults.children())
      root.append_copy(entry);
  }
  if (pugi::xml_node styles = uidef.child("style"))
    LoadStyles(styles);
  return true;
}

void SApplication::LoadSkins(pugi::xml_node skins) {
  for (pugi::xml_node entry : skins.children()) {
    if (entry.type() != pugi::node_element)
      continue;
    SAutoRefPtr<ISkinObj> skin = factory_.CreateSkinByName(Utf8(entry.name()), *this);
    if (!skin) {
      log_.Format(SLogLevel::Error, L"kit", L"SApplication::LoadSkins", L"unknown skin kind %hs",
                  entry.name());
      continue;
    }
    for (pugi::xml_attribute attribute : entry.attributes())
      if (!skin->SetAttribute(Utf8(attribute.name()), Utf8(attribute.value())))
        log_.Format(SLogLevel::Warning, L"kit", L"SApplication::LoadSkins",
                    L"%hs: attribute %hs not applied", entry.name(), attribute.name());
    // Read after the attributes have been applied, since they may set the name. A name already in
    // the table is rebound to the new skin.
    const SStringW name = skin->GetName();
    skins_[name] = std::move(skin);
  }
}

void SApplication::LoadStyles(pugi::xml_node styles) {
  pugi::xml_node root = styles_.document_element();
  if (!root)
    root = styles_.append_child("style");
  for (pugi::xml_node entry : styles.children("class"))
    root.append_copy(entry);
}

int SApplication::Run() {
  MSG message;
  // GetMessageW returns 0 for WM_QUIT but -1 on an error, so a plain non-zero test would keep
  // looping on the error.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

// For "@string/ok" the eight-character prefix is cut off and "ok" is looked up. Other text and
// unknown names come back unchanged, and a value found is not resolved a second time.
SStringW SApplication::ResolveStringRef(const SStringW& value) const {
  static const std::wstring prefix = L"@string/";
  if (value.compare(0, prefix.size(), prefix) != 0)
    return value;
  auto found = strings_.find(value.substr(prefix.size()));
  return found == strings_.end() ? value : found->second;
}

SStringW SApplication::ResolveColorRef(const SStringW& value) const {
  static const std::wstring prefix = L"@color/";
  if (value.compare(0, prefix.size(), prefix) != 0)
    return value;
  auto found = colors_.find(value.substr(prefix.size()));
  return found == colors_.end() ? value : found->second;
}

// Null for an unknown name. The pointer carries no reference of its own, and LoadSkins can replace
// the entry, so a caller that keeps the skin must hold a reference.
ISkinObj* SApplication::GetSkin(const SStringW& name) const {
  auto found = skins_.find(name);
  return found == skins_.end() ? nullptr : found->second.Get();
}

pugi::xml_node SApplication::ObjectDefaults(const char* element) const {
  return object_defaults_.document_element().child(element);
}

pugi::xml_node SApplication::StyleClass(const SStringW& name) const {
  return styles_.document_element().find_child_by_attribute("class", "name", Narrow(name).c_str());
}

// Zero means unknown, so a table entry with id 0 looks the same as a missing one.
int SApplication::NamedId(const SStringW& name) const {
  auto found = named_ids_.find(name);
  return found == named_ids_.end() ? 0 : found->second;
}

std::unique_ptr<SWindow> SApplication::CreateWindowByName(const SStringW& name) {
  return factory_.CreateWindowByName(name, *this);
}

SAutoRefPtr<ISkinObj> SApplication::CreateSkinByName(const SStringW& name) {
  return factory_.CreateSkinByName(name, *this);
}

// The SOUI:: qualifier selects the free function; without it the name would find this member, and
// the call would not compile as a lookup of the factory but recurse.
SAutoRefPtr<SAnimation> SApplication::CreateAnimationByName(const SStringW& kind) const {
  return SOUI::CreateAnimationByName(kind);
}

}  // namespace SOUI

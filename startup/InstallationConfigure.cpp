#include "startup/InstallationConfigure.h"

#include <windows.h>

#include <mutex>

#include "common/Json.h"
#include "common/TextConversion.h"

namespace zmbr {
namespace {

// Constant-initialised (std::mutex has a constexpr constructor), so it exists
// before any code that could reach the configuration runs. Not recursive: no
// operation below calls another while holding it.
std::mutex g_configuration_lock;

constexpr wchar_t kDefaultInstallationPath[] = L"C:\\Program Files (x86)\\zmbr";
constexpr wchar_t kDefaultShortcutName[] = L"Zembra加速器";
constexpr wchar_t kDefaultRegSubKeyUninstall[] = L"Zembra加速器";
constexpr wchar_t kDefaultRegSubKeyExePath[] = L"ZMBRAcc\\ZMBRAccOfficial";

void DropOneTrailingBackslash(std::wstring& path) {
  if (!path.empty() && path.back() == L'\\')
    path.pop_back();
}

// The permissive reader of the original configuration format: comments are
// allowed, and whatever follows the first JSON value is not examined.
bool ParseJson(std::string_view text, Json::Value& root) {
  Json::Reader reader(Json::Features::all());
  return reader.parse(text.data(), text.data() + text.size(), root, /*collectComments=*/false);
}

// A missing section reads as an empty object; a section of another type is
// an error that stops the parse.
bool GetSection(const Json::Value& root, const char* name, Json::Value& section) {
  const Json::Value* member = root.find(name, name + strlen(name));
  if (member == nullptr || member->isNull()) {
    section = Json::Value(Json::objectValue);
    return true;
  }
  if (!member->isObject())
    return false;
  section = *member;
  return true;
}

const Json::Value* FindMember(const Json::Value& section, const char* key) {
  return section.find(key, key + strlen(key));
}

// Stores a JSON string member into `field`; other types leave it unchanged.
// Returns false only when the string is not valid UTF-8.
bool ReadString(const Json::Value& section, const char* key, std::wstring& field) {
  const Json::Value* value = FindMember(section, key);
  if (value == nullptr || !value->isString())
    return true;
  bool ok = false;
  std::wstring converted = Utf8ToWide(value->asString(), &ok);
  if (!ok)
    return false;
  field = std::move(converted);
  return true;
}

// Only JSON booleans count: 0, 1, "true" and "false" leave the field as is.
void ReadBool(const Json::Value& section, const char* key, bool& field) {
  const Json::Value* value = FindMember(section, key);
  if (value != nullptr && value->isBool())
    field = value->asBool();
}

}  // namespace

std::shared_ptr<InstallationConfigure> InstallationConfigure::GetInstance() {
  // Function-local statics are initialised exactly once even when two
  // threads arrive together.
  static const std::shared_ptr<InstallationConfigure> instance =
      std::make_shared<InstallationConfigure>();
  return instance;
}

InstallationConfigure::InstallationConfigure()
    : installation_path_(kDefaultInstallationPath),
      shortcut_name_(kDefaultShortcutName),
      reg_sub_key_uninstall_(kDefaultRegSubKeyUninstall),
      reg_sub_key_exe_path_(kDefaultRegSubKeyExePath) {}

bool InstallationConfigure::Parse(std::string_view text) {
  Json::Value root;
  if (!ParseJson(text, root) || !root.isObject())
    return false;

  std::lock_guard<std::mutex> lock(g_configuration_lock);

  Json::Value base_info;
  if (!GetSection(root, "BaseInfo", base_info))
    return false;
  if (!ReadString(base_info, "Version", version_))
    return false;

  Json::Value config;
  if (!GetSection(root, "InstallationConfig", config))
    return false;
  ReadBool(config, "Silent", silent_);
  ReadBool(config, "AutoBoot", auto_boot_);
  if (!ReadString(config, "DefaultInstallationPath", installation_path_))
    return false;
  DropOneTrailingBackslash(installation_path_);
  ReadBool(config, "StartAfterSilentInstallation", start_after_silent_installation_);
  if (!ReadString(config, "ShortcutName", shortcut_name_))
    return false;
  if (!ReadString(config, "RegSubKeyUninstall", reg_sub_key_uninstall_))
    return false;
  if (!ReadString(config, "RegSubKeyExePath", reg_sub_key_exe_path_))
    return false;

  const Json::Value* files = FindMember(config, "PreDeletedFiles");
  if (files != nullptr && files->isArray()) {
    // Appended, not replaced: the list is built up element by element, and a
    // bad element keeps those before it.
    for (const Json::Value& element : *files) {
      if (element.isArray() || element.isObject())
        return false;
      bool ok = true;
      // asString() gives a number's or boolean's JSON text and "" for null.
      std::wstring entry = Utf8ToWide(element.asString(), &ok);
      if (!ok)
        return false;
      pre_deleted_files_.push_back(std::move(entry));
    }
  }
  return true;
}

std::wstring InstallationConfigure::GetVersion() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return version_;
}

bool InstallationConfigure::GetSilent() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return silent_;
}

void InstallationConfigure::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  silent_ = silent;
}

bool InstallationConfigure::GetAutoBoot() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return auto_boot_;
}

void InstallationConfigure::SetAutoBoot(bool auto_boot) {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  auto_boot_ = auto_boot;
}

bool InstallationConfigure::GetStartAfterSilentInstallation() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return start_after_silent_installation_;
}

void InstallationConfigure::SetStartAfterSilentInstallation(bool start) {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  start_after_silent_installation_ = start;
}

std::wstring InstallationConfigure::GetInstallationPath() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return installation_path_;
}

void InstallationConfigure::SetInstallationPath(std::wstring path) {
  DropOneTrailingBackslash(path);
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  installation_path_ = std::move(path);
}

std::wstring InstallationConfigure::GetShortcutName() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return shortcut_name_;
}

std::wstring InstallationConfigure::GetRegSubKeyUninstall() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return reg_sub_key_uninstall_;
}

std::wstring InstallationConfigure::GetRegSubKeyExePath() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return reg_sub_key_exe_path_;
}

std::vector<std::wstring> InstallationConfigure::GetPreDeletedFiles() const {
  std::lock_guard<std::mutex> lock(g_configuration_lock);
  return pre_deleted_files_;
}

void LoadConfigureResource() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, L"INSTALLATION_CONFIGURE", L"INSTALLATION_CONFIGURE");
  if (info == nullptr)
    return;
  const DWORD size = SizeofResource(module, info);
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0)
    return;

  // The resource carries no terminating zero: exactly `size` bytes are text.
  const std::string_view text(static_cast<const char*>(data), size);
  Json::Value root;
  if (!ParseJson(text, root))
    return;
  InstallationConfigure::GetInstance()->Parse(text);
}

}  // namespace zmbr

#include "settings/InstallationConfigure.h"

#include <windows.h>

#include "common/Json.h"
#include "common/PlainFileName.h"
#include "common/ResourceBytes.h"
#include "common/TextConversion.h"

namespace zmbr {
namespace {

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

// The links' file name in the start menu and on the desktop: one that is not a
// plain file name ("..\x", "a/b", "C:x", "CON") would make the elevated
// installer write a link elsewhere, so it is ignored like a value of another
// type. Returns false only when the string is not valid UTF-8.
bool ReadShortcutName(const Json::Value& section, std::wstring& field) {
  std::wstring name = field;
  if (!ReadString(section, "ShortcutName", name))
    return false;
  if (IsPlainFileName(name))
    field = std::move(name);
  return true;
}

// Only JSON booleans count: 0, 1, "true" and "false" leave the field as is.
void ReadBool(const Json::Value& section, const char* key, bool& field) {
  const Json::Value* value = FindMember(section, key);
  if (value != nullptr && value->isBool())
    field = value->asBool();
}

}  // namespace

InstallationConfigure::InstallationConfigure() {
  values_.installation_path = kDefaultInstallationPath;
  values_.shortcut_name = kDefaultShortcutName;
  values_.reg_sub_key_uninstall = kDefaultRegSubKeyUninstall;
  values_.reg_sub_key_exe_path = kDefaultRegSubKeyExePath;
}

bool InstallationConfigure::Parse(std::string_view text) {
  Json::Value root;
  if (!ParseJson(text, root) || !root.isObject())
    return false;

  Json::Value base_info;
  if (!GetSection(root, "BaseInfo", base_info))
    return false;
  if (!ReadString(base_info, "Version", values_.version))
    return false;

  Json::Value config;
  if (!GetSection(root, "InstallationConfig", config))
    return false;
  ReadBool(config, "Silent", values_.silent);
  ReadBool(config, "AutoBoot", values_.auto_boot);
  if (!ReadString(config, "DefaultInstallationPath", values_.installation_path))
    return false;
  DropOneTrailingBackslash(values_.installation_path);
  ReadBool(config, "StartAfterSilentInstallation", values_.start_after_silent_installation);
  if (!ReadShortcutName(config, values_.shortcut_name))
    return false;
  if (!ReadString(config, "RegSubKeyUninstall", values_.reg_sub_key_uninstall))
    return false;
  if (!ReadString(config, "RegSubKeyExePath", values_.reg_sub_key_exe_path))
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
      values_.pre_deleted_files.push_back(std::move(entry));
    }
  }
  return true;
}

std::wstring InstallationConfigure::GetVersion() const {
  return values_.version;
}

bool InstallationConfigure::GetSilent() const {
  return values_.silent;
}

void InstallationConfigure::SetSilent(bool silent) {
  values_.silent = silent;
}

bool InstallationConfigure::GetAutoBoot() const {
  return values_.auto_boot;
}

void InstallationConfigure::SetAutoBoot(bool auto_boot) {
  values_.auto_boot = auto_boot;
}

bool InstallationConfigure::GetStartAfterSilentInstallation() const {
  return values_.start_after_silent_installation;
}

void InstallationConfigure::SetStartAfterSilentInstallation(bool start) {
  values_.start_after_silent_installation = start;
}

std::wstring InstallationConfigure::GetInstallationPath() const {
  return values_.installation_path;
}

void InstallationConfigure::SetInstallationPath(std::wstring path) {
  DropOneTrailingBackslash(path);
  values_.installation_path = std::move(path);
}

std::wstring InstallationConfigure::GetShortcutName() const {
  return values_.shortcut_name;
}

std::wstring InstallationConfigure::GetRegSubKeyUninstall() const {
  return values_.reg_sub_key_uninstall;
}

std::wstring InstallationConfigure::GetRegSubKeyExePath() const {
  return values_.reg_sub_key_exe_path;
}

std::vector<std::wstring> InstallationConfigure::GetPreDeletedFiles() const {
  return values_.pre_deleted_files;
}

InstallationSettings InstallationConfigure::Snapshot() const {
  return values_;
}

void LoadConfigureResource(InstallationConfigure& configure) {
  const std::string_view text =
      ReadResourceBytes(nullptr, L"INSTALLATION_CONFIGURE", L"INSTALLATION_CONFIGURE");
  if (text.empty())
    return;
  Json::Value root;
  if (!ParseJson(text, root))
    return;
  configure.Parse(text);
}

}  // namespace zmbr

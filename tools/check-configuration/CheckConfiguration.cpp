// check_installation_configure FILE [--set-version A.B.C.D OUTPUT]
//
// Reads FILE as the installer reads its INSTALLATION_CONFIGURE resource and
// prints its version. Exits 1 with one line on standard output when the
// installer's parser rejects the document or its version is not four numbers
// of at most 65535 (the version resource holds four 16-bit numbers). With
// --set-version, writes to OUTPUT the same document with BaseInfo.Version
// replaced: only the bytes of that one value change, comments and layout stay.
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/TextConversion.h"
#include "settings/InstallationConfigure.h"

namespace {

int Fail(const std::string& message) {
  // Standard output: the caller runs this under Wine and drops Wine's own
  // messages on standard error.
  std::printf("%s\n", message.c_str());
  return 1;
}

bool ReadFile(const wchar_t* path, std::string& content) {
  FILE* file = _wfopen(path, L"rb");
  if (file == nullptr)
    return false;
  char buffer[65536];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    content.append(buffer, count);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool WriteFile(const wchar_t* path, const std::string& content) {
  FILE* file = _wfopen(path, L"wb");
  if (file == nullptr)
    return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

// Four dot-separated decimal numbers, each at most 65535.
bool IsFourPartVersion(std::wstring_view version) {
  int parts = 0;
  size_t position = 0;
  while (true) {
    size_t digits = 0;
    unsigned long value = 0;
    while (position < version.size() && version[position] >= L'0' && version[position] <= L'9') {
      value = value * 10 + static_cast<unsigned long>(version[position] - L'0');
      if (++digits > 5 || value > 65535)
        return false;
      ++position;
    }
    if (digits == 0)
      return false;
    ++parts;
    if (position == version.size())
      return parts == 4;
    if (version[position] != L'.' || parts == 4)
      return false;
    ++position;
  }
}

// Checks `text` as the installer would and gives its version.
bool Check(const std::string& text, std::wstring& version, std::string& error) {
  zmbr::InstallationConfigure configure;
  if (!configure.Parse(text)) {
    error = "the installer's parser rejects this configuration";
    return false;
  }
  version = configure.GetVersion();
  if (!IsFourPartVersion(version)) {
    error = "BaseInfo.Version \"" + zmbr::WideToUtf8(version) + "\" is not four numbers (a.b.c.d)";
    return false;
  }
  return true;
}

// Replaces the bytes of BaseInfo.Version's value; the installer's parser has
// accepted `text` before, so the same permissive reader finds it.
bool SetVersion(const std::string& text, const std::string& version, std::string& result) {
  Json::Value root;
  Json::Reader reader(Json::Features::all());
  if (!reader.parse(text.data(), text.data() + text.size(), root, false) || !root.isObject())
    return false;
  const Json::Value* base_info = root.find("BaseInfo", "BaseInfo" + 8);
  if (base_info == nullptr || !base_info->isObject())
    return false;
  const Json::Value* value = base_info->find("Version", "Version" + 7);
  if (value == nullptr || !value->isString())
    return false;
  const auto start = static_cast<size_t>(value->getOffsetStart());
  const auto limit = static_cast<size_t>(value->getOffsetLimit());
  if (start >= limit || limit > text.size())
    return false;
  result = text.substr(0, start) + "\"" + version + "\"" + text.substr(limit);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool set_version = argc == 5 && std::wcscmp(argv[2], L"--set-version") == 0;
  if (argc != 2 && !set_version)
    return Fail("usage: check_installation_configure FILE [--set-version A.B.C.D OUTPUT]");

  std::string text;
  if (!ReadFile(argv[1], text))
    return Fail("cannot read the configuration");
  if (text.empty())
    return Fail("the configuration is empty");
  std::wstring version;
  std::string error;
  if (!Check(text, version, error))
    return Fail(error);

  if (set_version) {
    if (!IsFourPartVersion(argv[3]))
      return Fail("the version \"" + zmbr::WideToUtf8(argv[3]) +
                  "\" is not four numbers (a.b.c.d)");
    std::string changed;
    if (!SetVersion(text, zmbr::WideToUtf8(argv[3]), changed))
      return Fail("the configuration has no BaseInfo.Version text to set");
    // The written document must pass the same checks and carry the version.
    if (!Check(changed, version, error) || version != argv[3])
      return Fail("the configuration with the new version is not accepted: " + error);
    if (!WriteFile(argv[4], changed))
      return Fail("cannot write the configuration with the new version");
  }
  std::printf("%s\n", zmbr::WideToUtf8(version).c_str());
  return 0;
}

/*
 * Turns a list of relative paths, one UTF-8 line each, into the files to delete and the folders to
 * remove. The list comes from a resource of the running module or from an installation's manifest;
 * both are put into the same text form, followed by the installer's own additions, and read by
 * ParseInstalledFiles. Folders come out deepest first, because a folder can be removed only after
 * those inside it.
 */
#include "uninstaller/InstalledFiles.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "common/TextConversion.h"
#include "engine/InstallationWorker.h"
#include "engine/SystemRegistration.h"
#include "uninstaller/UninstallData.h"

namespace zmbr::uninstall {

namespace {

// Splits at backslashes (slashes count as backslashes); false when a component
// is not a plain name.
bool SplitRelativePath(std::wstring path, std::vector<std::wstring>& components) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  size_t start = 0;
  while (start <= path.size()) {
    // After the last backslash find returns npos, the largest size_t, and min turns it into the
    // end of the string; start then passes size() and ends the loop.
    const size_t end = std::min(path.find(L'\\', start), path.size());
    const std::wstring component = path.substr(start, end - start);
    if (!IsPlainName(component))
      return false;
    components.push_back(component);
    start = end + 1;
  }
  return !components.empty();
}

std::wstring Join(const std::vector<std::wstring>& components, size_t count) {
  std::wstring joined;
  for (size_t i = 0; i < count; ++i)
    joined += (i ? L"\\" : L"") + components[i];
  return joined;
}

// Deeper folders first; among equals, any fixed order.
bool DeeperFirst(const std::wstring& a, const std::wstring& b) {
  const auto depth = [](const std::wstring& s) { return std::count(s.begin(), s.end(), L'\\'); };
  return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
}

// For a\b\c.dll this adds the folders a and a\b and the file itself, so parents need no lines of
// their own. The set absorbs folders that several files share. A line that does not split into
// plain names is dropped whole.
void AddFile(InstalledFiles& list,
             std::set<std::wstring>& folders,
             const std::wstring& line,
             bool is_folder) {
  std::vector<std::wstring> components;
  if (!SplitRelativePath(line, components))
    return;
  for (size_t count = 1; count < components.size(); ++count)
    folders.insert(Join(components, count));
  if (is_folder)
    folders.insert(Join(components, components.size()));
  else
    list.files.push_back(Join(components, components.size()));
}

// What the installer itself adds beside the payload, one line each: the
// temporary files too, which a failed or interrupted installation leaves.
std::string InstallerAddedLines() {
  // The leading newline closes a preceding last line that has none; otherwise the first name here
  // would be glued to it. The parser skips the empty line this may leave.
  std::string lines = "\n";
  for (const wchar_t* added :
       {kUninstallDataFile, kInstallManifestFile, kTemporaryLibrary, kTemporaryPayload})
    lines += WideToUtf8(added) + "\n";
  return lines + WideToUtf8(kTempFolder) + "\\\n";
}

}  // namespace

InstalledFiles ParseInstalledFiles(std::string_view text) {
  InstalledFiles list;
  std::set<std::wstring> folders;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      continue;
    std::wstring wide = Utf8ToWide(line);
    if (wide.empty())
      continue;
    // The trailing separator only marks a folder. It is removed before the split, which would
    // otherwise see an empty last component.
    const bool is_folder = wide.back() == L'\\' || wide.back() == L'/';
    if (is_folder)
      wide.pop_back();
    AddFile(list, folders, wide, is_folder);
  }
  list.folders.assign(folders.begin(), folders.end());
  std::sort(list.folders.begin(), list.folders.end(), DeeperFirst);
  return list;
}

InstalledFiles EmbeddedInstalledFiles() {
  HMODULE module = GetModuleHandleW(nullptr);
  std::string text;
  // Resource data has no terminator, so its length comes from SizeofResource. Without the
  // resource, the installer's own additions are still listed.
  if (HRSRC info = FindResourceW(module, L"INSTALLED_FILES", L"UNINSTALL_LIST")) {
    HGLOBAL loaded = LoadResource(module, info);
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data)
      text.assign(data, SizeofResource(module, info));
  }
  return ParseInstalledFiles(text + InstallerAddedLines());
}

InstalledFiles InstalledFilesFromManifest(const InstallManifest& manifest) {
  std::string text;
  for (const ManifestFile& file : manifest.files) {
    if (!SameRelativePath(file.path, kUninstallerExecutable))
      text += WideToUtf8(file.path) + "\n";
  }
  for (const std::wstring& folder : manifest.folders)
    text += WideToUtf8(folder) + "\\\n";
  return ParseInstalledFiles(text + InstallerAddedLines());
}

}  // namespace zmbr::uninstall

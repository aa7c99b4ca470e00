/*
 * Keeps a list of an installation's files and folders as a text file in its folder, and works out
 * which entries of one list are gone from the next. Archive items become a manifest, which is
 * serialized, written beside its final name and renamed into place. Reading goes the other way,
 * and the parser accepts a text only as a whole, from the format line to an end line whose count
 * matches. Two manifests can then be compared for stale entries, with letter case ignored. Nothing
 * is shared between calls but the file on disk.
 */
#include "engine/InstallManifest.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "common/NoFollowFiles.h"
#include "common/TextConversion.h"
#include "common/PlainFileName.h"

namespace zmbr {

namespace {

constexpr char kFormatLine[] = "zmbr installation manifest 1";
constexpr wchar_t kTemporarySuffix[] = L".new";
// Far above any client's list; a larger file is not a manifest.
constexpr LONGLONG kLargestManifest = 16 * 1024 * 1024;

// Refuses text that is not valid UTF-8 as well as a path with a component that is not a plain
// name, so a manifest line cannot lead out of the folder through "..".
bool ReadPath(std::string_view text, std::wstring& path) {
  bool valid = false;
  path = Utf8ToWide(text, &valid);
  return valid && IsRelativePathOfPlainNames(path);
}

// Every folder that `manifest` brings: its folder items and the folders on
// the way to its files, keyed by their lowered spelling.
std::set<std::wstring> FoldersOf(const InstallManifest& manifest,
                                 std::vector<std::wstring>* spelled = nullptr) {
  std::set<std::wstring> keys;
  const auto add = [&](const std::wstring& folder) {
    // The first spelling of a folder wins: "Data" and then "data" give one key and one entry in
    // `spelled`.
    if (keys.insert(LowerCase(folder)).second && spelled)
      spelled->push_back(folder);
  };
  for (const std::wstring& folder : manifest.folders)
    add(folder);
  for (const ManifestFile& file : manifest.files) {
    // Cuts the path at each backslash, outermost folder first: "a\b\c.txt" adds "a" and then
    // "a\b", never the file itself.
    for (size_t slash = file.path.find(L'\\'); slash != std::wstring::npos;
         slash = file.path.find(L'\\', slash + 1))
      add(file.path.substr(0, slash));
  }
  return keys;
}

}  // namespace

bool IsRelativePathOfPlainNames(const std::wstring& path) {
  if (path.empty())
    return false;
  size_t start = 0;
  // Runs while start equals the size too, so that the empty name after a trailing backslash is
  // checked. For "a\b" the names start at 0 and 2; start then becomes 4, past the size of 3, and
  // the loop ends.
  while (start <= path.size()) {
    const size_t end = std::min(path.find(L'\\', start), path.size());
    if (!IsPlainFileName(std::wstring_view(path).substr(start, end - start)))
      return false;
    start = end + 1;
  }
  return true;
}

bool SameRelativePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

InstallManifest ManifestFromItems(const std::vector<ArchiveItem>& items) {
  InstallManifest manifest;
  for (const ArchiveItem& item : items) {
    if (item.is_folder)
      manifest.folders.push_back(item.path);
    else
      manifest.files.push_back({item.path, item.size, item.crc});
  }
  return manifest;
}

std::string SerializeManifest(const InstallManifest& manifest) {
  std::string text = std::string(kFormatLine) + "\n";
  for (const ManifestFile& file : manifest.files) {
    // Eight hexadecimal digits and the terminator; "-" stands for a file without a checksum.
    char crc[9] = "-";
    if (file.crc)
      snprintf(crc, sizeof(crc), "%08lx", static_cast<unsigned long>(*file.crc));
    text += "file\t" + std::to_string(file.size) + "\t" + crc + "\t" + WideToUtf8(file.path) + "\n";
  }
  for (const std::wstring& folder : manifest.folders)
    text += "folder\t" + WideToUtf8(folder) + "\n";
  // The count lets the parser notice lost lines: two files and one folder give "end", a tab and 3.
  text += "end\t" + std::to_string(manifest.files.size() + manifest.folders.size()) + "\n";
  return text;
}

std::optional<InstallManifest> ParseManifest(std::string_view text) {
  InstallManifest manifest;
  bool first = true;
  bool ended = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    // Every line ends in a newline: a last line without one was cut short.
    if (newline == std::string_view::npos || ended)
      return std::nullopt;
    std::string_view line = text.substr(start, newline - start);
    start = newline + 1;
    // Lines that end in CR LF are read as well, though the serializer writes LF alone.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (first) {
      if (line != kFormatLine)
        return std::nullopt;
      first = false;
      continue;
    }
    const std::vector<std::string_view> fields = SplitTabFields(line);
    if (fields[0] == "file" && fields.size() == 4) {
      ManifestFile file;
      if (!ParseWholeNumber(fields[1], file.size) || !ReadPath(fields[3], file.path))
        return std::nullopt;
      // A checksum has exactly eight digits, as the serializer pads it; a shorter one is refused,
      // not taken as a smaller number.
      if (fields[2] != "-") {
        uint32_t crc = 0;
        if (fields[2].size() != 8 || !ParseWholeNumber(fields[2], crc, 16))
          return std::nullopt;
        file.crc = crc;
      }
      manifest.files.push_back(std::move(file));
    } else if (fields[0] == "folder" && fields.size() == 2) {
      std::wstring folder;
      if (!ReadPath(fields[1], folder))
        return std::nullopt;
      manifest.folders.push_back(std::move(folder));
    } else if (fields[0] == "end" && fields.size() == 2) {
      size_t count = 0;
      if (!ParseWholeNumber(fields[1], count) ||
          count != manifest.files.size() + manifest.folders.size())
        return std::nullopt;
      // Whatever follows this line, even an empty line, is refused in the next round of the loop.
      ended = true;
    } else {
      return std::nullopt;
    }
  }
  // Empty text and a text with only the format line end up here.
  if (!ended)
    return std::nullopt;
  return manifest;
}

// `manifest` is changed only when the result is kRead; in the other cases the caller's value stays
// as it was.
ManifestState ReadInstallManifest(const std::wstring& folder, InstallManifest& manifest) {
  const std::wstring path = folder + L"\\" + kInstallManifestFile;
  const ScopedHandle file = OpenNoFollow(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file) {
    // Only an absent file or folder counts as missing. A file that is there but cannot be opened,
    // for example because of a sharing violation, counts as damaged.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ManifestState::kMissing
                                                                          : ManifestState::kDamaged;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (!GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(file.Get(), &size) ||
      size.QuadPart > kLargestManifest)
    return ManifestState::kDamaged;
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and is refused by the parser, which finds no end line.
  if (!text.empty() &&
      (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
       read != text.size()))
    return ManifestState::kDamaged;
  std::optional<InstallManifest> parsed = ParseManifest(text);
  if (!parsed)
    return ManifestState::kDamaged;
  manifest = std::move(*parsed);
  return ManifestState::kRead;
}

// An earlier manifest stays in place under its name until the rename, so a failed write leaves it
// readable.
bool WriteInstallManifest(const std::wstring& folder, const InstallManifest& manifest) {
  const std::wstring path = folder + L"\\" + kInstallManifestFile;
  const std::wstring temporary = path + kTemporarySuffix;
  const std::string text = SerializeManifest(manifest);
  // Renaming and deleting through the handle both need DELETE access; the share mode of 0 keeps
  // others from opening the file meanwhile.
  ScopedHandle file = CreateFreshFile(temporary, 0, DELETE);
  if (!file)
    return false;
  DWORD written = 0;
  if (!WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size() || !FlushFileBuffers(file.Get())) {
    // Kept because the deletion may overwrite the last error, which the caller is to see.
    const DWORD error = GetLastError();
    (void)DeleteByHandle(file.Get());
    SetLastError(error);
    return false;
  }
  // Renamed through the handle that wrote it: the file moved into place is
  // the one written, whatever its name meant in between.
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  // In bytes, not characters, and without a terminator.
  rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::copy(path.begin(), path.end(), rename->FileName);
  if (!SetFileInformationByHandle(file.Get(), FileRenameInfo, rename,
                                  static_cast<DWORD>(buffer.size()))) {
    const DWORD error = GetLastError();
    (void)DeleteByHandle(file.Get());
    SetLastError(error);
    return false;
  }
  return true;
}

InstallManifest StaleEntries(const InstallManifest& previous, const InstallManifest& next) {
  InstallManifest stale;
  std::set<std::wstring> carried;
  for (const ManifestFile& file : next.files)
    carried.insert(LowerCase(file.path));
  for (const ManifestFile& file : previous.files) {
    if (carried.count(LowerCase(file.path)) == 0)
      stale.files.push_back(file);
  }
  // Includes the folders that the next files merely imply, so a folder still in use is not stale
  // even without an item of its own.
  const std::set<std::wstring> next_folders = FoldersOf(next);
  std::vector<std::wstring> previous_folders;
  FoldersOf(previous, &previous_folders);
  for (const std::wstring& folder : previous_folders) {
    if (next_folders.count(LowerCase(folder)) == 0)
      stale.folders.push_back(folder);
  }
  // Deepest first, so that a folder comes after everything inside it and can be empty when its
  // turn comes: "a\b" (depth 1) goes before "a" (depth 0).
  const auto depth = [](const std::wstring& s) { return std::count(s.begin(), s.end(), L'\\'); };
  std::stable_sort(
      stale.folders.begin(), stale.folders.end(),
      [&](const std::wstring& a, const std::wstring& b) { return depth(a) > depth(b); });
  return stale;
}

}  // namespace zmbr

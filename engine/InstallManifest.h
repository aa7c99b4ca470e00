// The installation manifest: the files and folders that the payload put into
// the installation folder, as the archive itself lists them, written whole by
// every successful installation. It is what tells the client's files from
// the user's: an upgrade removes what the previous manifest lists and the new
// payload no longer carries, and the uninstaller removes what it lists. A
// file that no manifest lists is never touched.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sevenzip/BitExtractor.h"

namespace zmbr {

inline constexpr wchar_t kInstallManifestFile[] = L"install_manifest.txt";

struct ManifestFile {
  std::wstring path;  // relative, backslashes, every component a plain name
  uint64_t size = 0;
  std::optional<uint32_t> crc;
};

struct InstallManifest {
  std::vector<ManifestFile> files;
  std::vector<std::wstring> folders;  // the archive's folder items
};

InstallManifest ManifestFromItems(const std::vector<ArchiveItem>& items);

// UTF-8 text: a first line naming the format, one line per file
// ("file", size, CRC-32 in hex or "-", path) or folder ("folder", path),
// fields split by tabs, and a last line "end" with the number of entries, so
// that a file cut short is told from a whole one.
std::string SerializeManifest(const InstallManifest& manifest);

// Nothing unless `text` is a whole manifest of this format: the first line,
// every line well formed with a path of plain names below the folder, and the
// closing count matching.
std::optional<InstallManifest> ParseManifest(std::string_view text);

enum class ManifestState { kRead, kMissing, kDamaged };

// Reads the manifest in `folder`, opened as itself: a link or folder in its
// place counts as damaged, as does anything ParseManifest refuses.
ManifestState ReadInstallManifest(const std::wstring& folder, InstallManifest& manifest);

// Writes `manifest` into `folder` whole: to a temporary name beside it,
// flushed, then renamed over the earlier one, so that a run that dies halfway
// leaves the earlier manifest or the new one, never part of one. False with
// the last error.
[[nodiscard]] bool WriteInstallManifest(const std::wstring& folder,
                                        const InstallManifest& manifest);

// What `previous` lists and `next` does not (names compared as Windows does,
// without regard to case): the files, and the folders deepest first.
InstallManifest StaleEntries(const InstallManifest& previous, const InstallManifest& next);

// A path below a folder: backslashes between components that are each a
// plain name (no "..", no drive, no device, no stream).
bool IsRelativePathOfPlainNames(const std::wstring& path);

// Same relative path as Windows compares names.
bool SameRelativePath(const std::wstring& a, const std::wstring& b);

}  // namespace zmbr

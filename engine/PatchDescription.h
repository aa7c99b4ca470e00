// What a patch installer carries in place of the payload (written by
// scripts/lib/patch-contents.py, described in engine/README.md): the version
// it applies to, the SHA-256 that every file it changes or removes has in
// that version, the files it removes, and for each new or changed file its
// new SHA-256 and size and the zstd frame that makes it (the whole file, or a
// delta against the installed one); and the installation manifest that a full
// installation of the new version writes. All of it is read from the
// program's own resources, which stay mapped from the executable: a frame is
// never copied into memory of its own.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FileDelta.h"
#include "engine/InstallManifest.h"

namespace zmbr {

inline constexpr wchar_t kPatchResourceType[] = L"PATCH";
inline constexpr wchar_t kPatchDescriptionResource[] = L"PATCH_DESCRIPTION";
inline constexpr wchar_t kPatchManifestResource[] = L"PATCH_MANIFEST";
inline constexpr wchar_t kPatchFrameResourceType[] = L"PATCH_FRAME";

struct PatchExpectation {
  std::wstring path;  // relative, backslashes, plain names
  Sha256Digest digest{};
};

struct PatchFile {
  std::wstring path;
  Sha256Digest digest{};  // of the new file
  uint64_t size = 0;      // of the new file
  unsigned frame = 0;     // the PATCH_FRAME resource that makes it
  bool delta = false;     // a --patch-from frame against the installed file
  // The modification time that a full installation gives it (the archive's).
  std::optional<FILETIME> time;
};

struct PatchDescription {
  std::wstring product;  // the uninstall key's name
  std::wstring from_version;
  std::wstring to_version;
  std::vector<PatchExpectation> expected;
  std::vector<std::wstring> removed;
  std::vector<PatchFile> files;
  InstallManifest manifest;  // what a full installation of to_version writes

  uint64_t TotalBytes() const;
};

// Nothing unless `text` is a whole description of this format: every line
// well formed, every path of plain names, every delta's file expected, and
// the closing count matching.
std::optional<PatchDescription> ParsePatchDescription(std::string_view text);

enum class PatchState { kNone, kRead, kDamaged };

// Reads the description and the manifest from the resources of `module`:
// kNone when it carries no description (a full installer), kDamaged when
// either does not parse.
PatchState LoadPatchDescription(HMODULE module, PatchDescription& patch);

// The bytes of frame `number` of `module`, as mapped from the executable;
// false when there is no such frame.
[[nodiscard]] bool PatchFrame(HMODULE module, unsigned number, std::string_view& frame);

}  // namespace zmbr

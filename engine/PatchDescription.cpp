#include "engine/PatchDescription.h"

#include "common/ResourceBytes.h"
#include "common/TextConversion.h"

namespace zmbr {

namespace {

constexpr char kFormatLine[] = "zmbr patch 1";

bool ReadText(std::string_view text, std::wstring& value) {
  bool valid = false;
  value = Utf8ToWide(text, &valid);
  return valid && !value.empty();
}

bool ReadPath(std::string_view text, std::wstring& path) {
  return ReadText(text, path) && IsRelativePathOfPlainNames(path);
}

// The whole text as lines; false when the last one has no newline (cut short).
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
  for (size_t start = 0; start < text.size();) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos)
      return false;
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  return true;
}

bool ReadHeader(const std::vector<std::string_view>& lines, PatchDescription& patch) {
  if (lines.size() < 5 || lines[0] != kFormatLine)
    return false;
  const char* const names[] = {"product", "from", "to"};
  std::wstring* const values[] = {&patch.product, &patch.from_version, &patch.to_version};
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<std::string_view> fields = SplitTabFields(lines[i + 1]);
    if (fields.size() != 2 || fields[0] != names[i] || !ReadText(fields[1], *values[i]))
      return false;
  }
  return true;
}

bool ReadTime(std::string_view text, std::optional<FILETIME>& time) {
  if (text == "-")
    return true;
  uint64_t ticks = 0;
  if (!ParseWholeNumber(text, ticks))
    return false;
  time = FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return true;
}

bool ReadPatchFile(const std::vector<std::string_view>& fields, PatchDescription& patch) {
  PatchFile file;
  file.delta = fields[0] == "delta";
  if (fields.size() != 6 || !ParseSha256(fields[1], file.digest) ||
      !ParseWholeNumber(fields[2], file.size) || !ParseWholeNumber(fields[3], file.frame) ||
      file.frame == 0 || !ReadTime(fields[4], file.time) || !ReadPath(fields[5], file.path))
    return false;
  patch.files.push_back(std::move(file));
  return true;
}

bool ReadBodyLine(std::string_view line, PatchDescription& patch) {
  const std::vector<std::string_view> fields = SplitTabFields(line);
  if (fields[0] == "expect" && fields.size() == 3) {
    PatchExpectation expected;
    if (!ParseSha256(fields[1], expected.digest) || !ReadPath(fields[2], expected.path))
      return false;
    patch.expected.push_back(std::move(expected));
    return true;
  }
  if (fields[0] == "remove" && fields.size() == 2) {
    std::wstring path;
    if (!ReadPath(fields[1], path))
      return false;
    patch.removed.push_back(std::move(path));
    return true;
  }
  if (fields[0] == "whole" || fields[0] == "delta")
    return ReadPatchFile(fields, patch);
  return false;
}

bool IsExpected(const PatchDescription& patch, const std::wstring& path) {
  for (const PatchExpectation& expected : patch.expected) {
    if (SameRelativePath(expected.path, path))
      return true;
  }
  return false;
}

// A delta needs the installed file that was checked, and so does a removal:
// nothing is changed or removed unchecked.
bool EveryChangeIsExpected(const PatchDescription& patch) {
  for (const PatchFile& file : patch.files) {
    if (file.delta && !IsExpected(patch, file.path))
      return false;
  }
  for (const std::wstring& removed : patch.removed) {
    if (!IsExpected(patch, removed))
      return false;
  }
  return true;
}

}  // namespace

uint64_t PatchDescription::TotalBytes() const {
  uint64_t total = 0;
  for (const PatchFile& file : files)
    total += file.size;
  return total;
}

std::optional<PatchDescription> ParsePatchDescription(std::string_view text) {
  std::vector<std::string_view> lines;
  PatchDescription patch;
  if (!SplitLines(text, lines) || !ReadHeader(lines, patch))
    return std::nullopt;
  const std::vector<std::string_view> end = SplitTabFields(lines.back());
  const size_t body = lines.size() - 5;
  size_t count = 0;
  if (end.size() != 2 || end[0] != "end" || !ParseWholeNumber(end[1], count) || count != body)
    return std::nullopt;
  for (size_t i = 4; i + 1 < lines.size(); ++i) {
    if (!ReadBodyLine(lines[i], patch))
      return std::nullopt;
  }
  if (!EveryChangeIsExpected(patch))
    return std::nullopt;
  return patch;
}

PatchState LoadPatchDescription(HMODULE module, PatchDescription& patch) {
  const std::string_view description =
      ReadResourceBytes(module, kPatchDescriptionResource, kPatchResourceType);
  if (description.empty())
    return PatchState::kNone;
  std::optional<PatchDescription> parsed = ParsePatchDescription(description);
  std::optional<InstallManifest> manifest =
      ParseManifest(ReadResourceBytes(module, kPatchManifestResource, kPatchResourceType));
  if (!parsed || !manifest)
    return PatchState::kDamaged;
  patch = std::move(*parsed);
  patch.manifest = std::move(*manifest);
  return PatchState::kRead;
}

bool PatchFrame(HMODULE module, unsigned number, std::string_view& frame) {
  frame = ReadResourceBytes(module, MAKEINTRESOURCEW(number), kPatchFrameResourceType);
  return !frame.empty();
}

}  // namespace zmbr

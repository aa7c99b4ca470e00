#include "engine/PayloadExtraction.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <vector>

#include "common/FolderCreation.h"
#include "common/NoFollowFiles.h"
#include "common/ResourceBytes.h"
#include "common/TextConversion.h"
#include "engine/InstallCancellation.h"
#include "engine/WorkerMessages.h"
#include "sevenzip/Bit7zLibrary.h"
#include "sevenzip/BitException.h"
#include "sevenzip/BitExtractor.h"

namespace zmbr {

namespace {

// The resource as the system maps it: no copy of our own.
struct ResourceBytes {
  const void* data = nullptr;
  DWORD size = 0;
};

bool FindOwnResource(const std::wstring& name, const std::wstring& type, ResourceBytes& bytes) {
  const std::string_view found = ReadResourceBytes(nullptr, name.c_str(), type.c_str());
  bytes.data = found.data();
  bytes.size = static_cast<DWORD>(found.size());
  return !found.empty();
}

// The whole path, however long: a path cut to a fixed buffer would name
// another folder.
bool EnsureParentFolder(const std::wstring& file_path) {
  const size_t slash = file_path.find_last_of(L"\\/");
  return slash != std::wstring::npos && slash != 0 && CreateFolderTree(file_path.substr(0, slash));
}

// Written into a file made afresh, never through what was there (a link, or a
// hard link to a file elsewhere). `file` keeps the written file open with
// `share`, read and write access and `access` besides.
bool WriteBytes(const std::wstring& file_path,
                const ResourceBytes& bytes,
                ScopedHandle& file,
                DWORD share = 0,
                DWORD access = 0) {
  file = CreateFreshFile(file_path, share, access);
  if (!file)
    return false;
  DWORD written = 0;
  return WriteFile(file.Get(), bytes.data, bytes.size, &written, nullptr) && written == bytes.size;
}

bool WriteResourceBytes(const std::wstring& name,
                        const std::wstring& type,
                        const std::wstring& file_path,
                        ResourceBytes& bytes,
                        ScopedHandle& file,
                        DWORD share = 0,
                        DWORD access = 0) {
  if (!EnsureParentFolder(file_path))
    return false;
  if (!FindOwnResource(name, type, bytes))
    return false;
  return WriteBytes(file_path, bytes, file, share, access);
}

bool FileHoldsBytes(HANDLE file, const ResourceBytes& bytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart != bytes.size)
    return false;
  std::vector<char> buffer(1 << 16);
  const char* expected = static_cast<const char*>(bytes.data);
  for (DWORD offset = 0; offset < bytes.size;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) ||
        read == 0)
      return false;
    if (read > bytes.size - offset || memcmp(buffer.data(), expected + offset, read) != 0)
      return false;
    offset += read;
  }
  return true;
}

// The loader opens the file without sharing write access, so the writing
// handle cannot stay open; the reading one shuts out writers and deleters
// (a rename needs delete access too), and the comparison proves that what
// it holds is what we wrote. Its own delete access lets the file be removed
// through it once the library is unloaded.
bool LockWrittenFile(const std::wstring& file_path,
                     const ResourceBytes& bytes,
                     ScopedHandle& locked_file) {
  ScopedHandle file =
      OpenNoFollow(file_path, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file || !FileHoldsBytes(file.Get(), bytes))
    return false;
  locked_file = std::move(file);
  return true;
}

// Written afresh, then held as LockWrittenFile says.
bool WriteAndLock(const std::wstring& file_path,
                  const ResourceBytes& bytes,
                  ScopedHandle& locked_file) {
  {
    ScopedHandle writing;
    if (!WriteBytes(file_path, bytes, writing))
      return false;
  }
  return LockWrittenFile(file_path, bytes, locked_file);
}

constexpr size_t kMaxLibraryBytes = 16u << 20;

}  // namespace

bool InflateLibrary(std::string_view packed, std::vector<char>& library) {
  library.clear();
  z_stream stream = {};
  if (packed.size() > UINT_MAX || inflateInit(&stream) != Z_OK)
    return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::vector<char> chunk(1 << 16);
  int result = Z_OK;
  while (result == Z_OK && library.size() <= kMaxLibraryBytes) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&stream, Z_NO_FLUSH);
    library.insert(library.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
  }
  // Z_BUF_ERROR: the input ended before the stream did.
  const bool whole =
      result == Z_STREAM_END && stream.avail_in == 0 && library.size() <= kMaxLibraryBytes;
  inflateEnd(&stream);
  if (!whole)
    library.clear();
  return whole;
}

bool WriteLibraryToFile(const std::wstring& resource_name,
                        const std::wstring& resource_type,
                        const std::wstring& file_path,
                        ScopedHandle& locked_file) {
  locked_file.Reset();
  if (!EnsureParentFolder(file_path))
    return false;
  ResourceBytes packed;
  if (!FindOwnResource(resource_name, resource_type, packed))
    return false;
  std::vector<char> library;
  if (!InflateLibrary({static_cast<const char*>(packed.data), packed.size}, library)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return WriteAndLock(file_path, {library.data(), static_cast<DWORD>(library.size())}, locked_file);
}

bool WriteResourceToFile(const std::wstring& resource_name,
                         const std::wstring& resource_type,
                         const std::wstring& file_path) {
  ResourceBytes bytes;
  ScopedHandle file;
  return WriteResourceBytes(resource_name, resource_type, file_path, bytes, file);
}

bool WriteResourceToOpenFile(const std::wstring& resource_name,
                             const std::wstring& resource_type,
                             const std::wstring& file_path,
                             ScopedHandle& open_file) {
  open_file.Reset();
  ResourceBytes bytes;
  ScopedHandle file;
  if (!WriteResourceBytes(resource_name, resource_type, file_path, bytes, file, FILE_SHARE_READ,
                          DELETE))
    return false;
  open_file = std::move(file);
  return true;
}

bool WriteResourceToFile(const std::wstring& resource_name,
                         const std::wstring& resource_type,
                         const std::wstring& file_path,
                         ScopedHandle& locked_file) {
  locked_file.Reset();
  ResourceBytes bytes;
  if (!EnsureParentFolder(file_path) || !FindOwnResource(resource_name, resource_type, bytes))
    return false;
  return WriteAndLock(file_path, bytes, locked_file);
}

void OnExtractTotal(ExtractProgressState& state, uint64_t total) {
  state.total = total;
  state.last_posted = -1;
}

void OnExtractProgress(ExtractProgressState& state, uint64_t done) {
  if (state.target_window == nullptr || state.total == 0)
    return;
  // Doubles from both 64-bit counts, so archives above 4 GiB work; the
  // product is truncated before the base is added.
  const double fraction = static_cast<double>(done) / static_cast<double>(state.total);
  const int32_t percent = state.base + static_cast<int32_t>(fraction * state.span);
  // A window message per report costs a round trip to the system; the bar
  // only changes with the percentage.
  if (percent == state.last_posted)
    return;
  state.last_posted = percent;
  PostMessageW(state.target_window, WM_INSTALL_PROGRESS, static_cast<WPARAM>(percent), 0);
}

namespace {

bool Extract(const std::wstring& library_path,
             HANDLE library_file,
             HANDLE archive_file,
             const std::wstring& archive_path,
             const std::wstring& output_folder,
             ExtractProgressState* progress,
             std::vector<ArchiveItem>* items,
             const BeforeWriteCallback& before_write) {
  try {
    Bit7zLibrary library(library_path, library_file);
    BitExtractor extractor(library, BitFormat::SevenZip);
    if (progress != nullptr) {
      extractor.setTotalCallback([progress](uint64_t total) { OnExtractTotal(*progress, total); });
      extractor.setProgressCallback(
          [progress](uint64_t done) { OnExtractProgress(*progress, done); });
      // A cancelled installation stops at the next progress report.
      if (const InstallCancellation* cancellation = progress->cancellation)
        extractor.setCancelCheck([cancellation] { return cancellation->Requested(); });
    }
    if (before_write)
      extractor.setBeforeWrite(before_write);
    std::vector<ArchiveItem> written =
        archive_file != nullptr ? extractor.extract(archive_file, archive_path, output_folder)
                                : extractor.extract(archive_path, output_folder);
    if (items != nullptr)
      *items = std::move(written);
    return true;
  } catch (const BitException& error) {
    // The kit speaks UTF-8; debug lines are in the ANSI code page.
    const std::string line = WideToAnsi(L"安装文件解压失败：" + Utf8ToWide(error.what()));
    OutputDebugStringA(line.c_str());
    // The caller tells a full disk from other failures by it.
    SetLastError(error.code());
    return false;
  }
}

}  // namespace

bool ExtractArchive(const std::wstring& library_path,
                    const std::wstring& archive_path,
                    const std::wstring& output_folder,
                    ExtractProgressState* progress) {
  return Extract(library_path, nullptr, nullptr, archive_path, output_folder, progress, nullptr,
                 {});
}

bool ExtractArchive(const std::wstring& library_path,
                    HANDLE library_file,
                    HANDLE archive_file,
                    const std::wstring& archive_path,
                    const std::wstring& output_folder,
                    ExtractProgressState* progress,
                    std::vector<ArchiveItem>* items,
                    const BeforeWriteCallback& before_write) {
  return Extract(library_path, library_file, archive_file, archive_path, output_folder, progress,
                 items, before_write);
}

}  // namespace zmbr

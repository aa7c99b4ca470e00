// Turns the installer's two embedded resources (the 7-Zip library and the
// payload archive) into installed files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ScopedHandle.h"
#include "sevenzip/BitExtractor.h"

namespace zmbr {

// Resource type and names of the payload.
inline constexpr wchar_t kPayloadResourceType[] = L"IQP";
inline constexpr wchar_t kLibraryResourceName[] = L"IQP_DLL_7Z";
inline constexpr wchar_t kPackageResourceName[] = L"IQP_PACKAGE";

// Copies a resource of the running executable into `file_path`, creating
// missing parent folders and replacing an existing file (which is deleted and
// written afresh: a link or hard link in its place is never written through;
// a reparse point there is refused). The bytes go to the file in one write
// straight from the mapped resource. False when the resource is missing or
// empty, the folder cannot be created, or the file cannot be created (also
// when another handle holds it) or written.
[[nodiscard]] bool WriteResourceToFile(const std::wstring& resource_name,
                                       const std::wstring& resource_type,
                                       const std::wstring& file_path);

// The same, for a file that is about to be loaded as code: on success
// `locked_file` holds the written file open for reading with writers and
// deleters shut out, after its content has been compared with the resource.
// Keep it until the library has been loaded, so that nobody can swap the file
// in between (its folder may be writable by other users).
[[nodiscard]] bool WriteResourceToFile(const std::wstring& resource_name,
                                       const std::wstring& resource_type,
                                       const std::wstring& file_path,
                                       ScopedHandle& locked_file);

// The 7-Zip library travels as a zlib stream of the DLL (RFC 1950, made at
// build time; zlib is linked for the window's pictures and the reports
// anyway), which makes every installer about 0.2 MB smaller. The inflated
// library into `library`; false when the stream is damaged (its Adler-32
// checks the bytes that come out), ends early, is followed by anything or
// inflates to more than any library of ours (16 MiB).
[[nodiscard]] bool InflateLibrary(std::string_view packed, std::vector<char>& library);

// WriteResourceToFile with `locked_file` for the library: the file gets the
// inflated bytes of resource `resource_name` and is compared with them. The
// thread's last error is ERROR_INVALID_DATA when the stream does not inflate.
[[nodiscard]] bool WriteLibraryToFile(const std::wstring& resource_name,
                                      const std::wstring& resource_type,
                                      const std::wstring& file_path,
                                      ScopedHandle& locked_file);

// The same, keeping the written file open in `open_file` (read, write and
// delete access; others may only read), so that it is read through that
// handle later instead of being reopened by name, and deleted through it.
[[nodiscard]] bool WriteResourceToOpenFile(const std::wstring& resource_name,
                                           const std::wstring& resource_type,
                                           const std::wstring& file_path,
                                           ScopedHandle& open_file);

class InstallCancellation;

// Where one extraction's progress goes and what may stop it: filled by the
// caller, read by the extraction's callbacks on the calling thread.
struct ExtractProgressState {
  HWND target_window = nullptr;  // null: nothing is posted
  int32_t base = 0;              // percentage at which the band starts
  int32_t span = 100;            // width of the band
  uint64_t total = 0;            // uncompressed bytes; 0 until reported
  // Looked at at every progress report; null: the extraction runs to its end.
  const InstallCancellation* cancellation = nullptr;
  // The percentage posted last in this extraction (-1: none yet); the same
  // value is not posted again.
  int32_t last_posted = -1;
};

// Loads the 7-Zip library from `library_path` (a full path), extracts the 7z
// archive into `output_folder` and reports progress through `progress`
// (null: nowhere, and nothing stops it). False, with the debug line "安装文件解压失败：" + the
// reason and the Windows error code as the thread's last error (ERROR_CANCELLED when the
// installation was cancelled), when the library cannot be loaded or the extraction fails; files
// extracted before a failure stay.
[[nodiscard]] bool ExtractArchive(const std::wstring& library_path,
                                  const std::wstring& archive_path,
                                  const std::wstring& output_folder,
                                  ExtractProgressState* progress = nullptr);

// The same for the files that WriteResourceToFile wrote: the library must be
// the file that `library_file` holds (or it is not used), and the archive is
// read through `archive_file`; `archive_path` names it in messages. On
// success `items` (when given) gets the archive's items as written.
// `before_write` (when set) runs before each item is written, and stops the
// extraction when it fails (see BitExtractor).
[[nodiscard]] bool ExtractArchive(const std::wstring& library_path,
                                  HANDLE library_file,
                                  HANDLE archive_file,
                                  const std::wstring& archive_path,
                                  const std::wstring& output_folder,
                                  ExtractProgressState* progress = nullptr,
                                  std::vector<ArchiveItem>* items = nullptr,
                                  const BeforeWriteCallback& before_write = {});

// The callbacks given to the extractor, bound to one extraction's state.
void OnExtractTotal(ExtractProgressState& state, uint64_t total);
// Posts WM_INSTALL_PROGRESS with base + trunc(done / total * span), unless
// there is no target window, no total, or that value was the last posted.
void OnExtractProgress(ExtractProgressState& state, uint64_t done);

}  // namespace zmbr

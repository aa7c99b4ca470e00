// Extracts an archive file into a folder through the loaded 7-Zip library,
// reporting the total size and the bytes processed through two callbacks that
// run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sevenzip/Bit7zLibrary.h"

namespace zmbr {

// An archive format, named by the library's handler class and the extension
// of its files. The format is fixed by the caller, never detected.
struct BitInFormat {
  GUID handler;
  const wchar_t* extension;
};

namespace BitFormat {
inline constexpr BitInFormat SevenZip{sevenzip::kClsidFormat7z, L".7z"};
}

// One item that an extraction wrote: its path below the output folder (with
// backslashes, every component a plain name), and for files the size and the
// CRC-32 that the archive records (an archive may record none).
struct ArchiveItem {
  std::wstring path;
  bool is_folder = false;
  uint64_t size = 0;
  std::optional<uint32_t> crc;
};

using TotalCallback = std::function<void(uint64_t total)>;
using ProgressCallback = std::function<void(uint64_t done)>;
// Asked at every progress report and before every item; true stops the
// extraction with a BitException of code ERROR_CANCELLED.
using CancelCheck = std::function<bool()>;
// Called before an item is written (its path relative to the output folder,
// with backslashes), before any of its folders is made; false stops the
// extraction with a BitException carrying the thread's last error.
using BeforeWriteCallback = std::function<bool(const std::wstring& relative, bool is_folder)>;

class BitExtractor {
 public:
  BitExtractor(const Bit7zLibrary& library, const BitInFormat& format);

  void setTotalCallback(TotalCallback callback) { total_callback_ = std::move(callback); }
  void setProgressCallback(ProgressCallback callback) { progress_callback_ = std::move(callback); }
  void setCancelCheck(CancelCheck check) { cancel_check_ = std::move(check); }
  void setBeforeWrite(BeforeWriteCallback callback) { before_write_ = std::move(callback); }

  // Writes every item under `output_folder` with its relative folders;
  // existing files are replaced (deleted and written afresh). Throws
  // BitException (UTF-8 text) when the archive cannot be opened, its data is
  // damaged, an item's path would leave the output folder or is not a plain
  // name (IsPlainFileName), a junction or symbolic link is met anywhere
  // inside the output folder (or is the output folder), or an output file
  // cannot be written. Files written before a failure stay. Returns the items
  // written, in the archive's order.
  std::vector<ArchiveItem> extract(const std::wstring& archive_path,
                                   const std::wstring& output_folder) const;
  // The same for an archive already open: it is read through `archive_file`
  // (which needs read access and stays the caller's), never reopened by name;
  // `archive_name` is for messages.
  std::vector<ArchiveItem> extract(HANDLE archive_file,
                                   const std::wstring& archive_name,
                                   const std::wstring& output_folder) const;

 private:
  const Bit7zLibrary& library_;
  BitInFormat format_;
  TotalCallback total_callback_;
  ProgressCallback progress_callback_;
  CancelCheck cancel_check_;
  BeforeWriteCallback before_write_;
};

}  // namespace zmbr

#include "sevenzip/BitExtractor.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "common/FolderCreation.h"
#include "common/NoFollowFiles.h"
#include "common/ScopedCom.h"
#include "common/ScopedHandle.h"
#include "common/SharingRetry.h"
#include "common/TextConversion.h"
#include "sevenzip/BitException.h"
#include "sevenzip/DecodingThreads.h"
#include "common/PlainFileName.h"

namespace zmbr {

namespace {

using namespace sevenzip;

// Reference counting shared by the library-facing objects below. They are
// created with new and owned by the references handed to the library.
template <typename Derived>
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  // The count starts at 1 for whoever called new, so a ScopedComPtr takes over that first
  // reference without adding one.
  ULONG AddRefImpl() { return ++references_; }
  ULONG ReleaseImpl() {
    // The new count is kept in a local because the member is gone once the object has deleted
    // itself.
    const ULONG left = --references_;
    if (left == 0)
      delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// In a class with several interface bases, this one pair overrides AddRef and Release of them all,
// so every interface pointer shares a single count.
#define ZMBR_IUNKNOWN_REFCOUNT                 \
  ULONG STDMETHODCALLTYPE AddRef() override {  \
    return AddRefImpl();                       \
  }                                            \
  ULONG STDMETHODCALLTYPE Release() override { \
    return ReleaseImpl();                      \
  }

class InFileStream : public IInStream, public RefCounted<InFileStream> {
 public:
  explicit InFileStream(ScopedHandle file) : file_(std::move(file)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // The three interfaces form one inheritance chain, so the same pointer answers for each of
    // them.
    if (iid == IID_IUnknown || iid == kIidSequentialInStream || iid == kIidInStream) {
      *object = static_cast<IInStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ZMBR_IUNKNOWN_REFCOUNT

  HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) override {
    DWORD read = 0;
    const BOOL ok = ReadFile(file_.Get(), data, size, &read, nullptr);
    if (processed != nullptr)
      *processed = read;
    // At the end of the file ReadFile succeeds with 0 bytes, so the library gets S_OK and a
    // processed count of 0, which marks the end of the stream.
    return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }

  HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* new_position) override {
    // The origins 0, 1 and 2 mean start, current position and end both here and in
    // SetFilePointerEx, so the value is passed on unchanged once larger ones are refused.
    if (origin > FILE_END)
      return STG_E_INVALIDFUNCTION;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file_.Get(), distance, &position, origin))
      return HRESULT_FROM_WIN32(GetLastError());
    if (new_position != nullptr)
      *new_position = static_cast<UINT64>(position.QuadPart);
    return S_OK;
  }

 private:
  ScopedHandle file_;
};

// Writes one item's data to its file. The error pointer leads into the ExtractCallback that
// created the stream, so that callback must outlive the last write.
class OutFileStream : public ISequentialOutStream, public RefCounted<OutFileStream> {
 public:
  // The first failed write of the extraction lands in `write_error`, so that
  // a full disk is told apart from a damaged archive.
  OutFileStream(ScopedHandle file, HRESULT* write_error)
      : file_(std::move(file)), write_error_(write_error) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == kIidSequentialOutStream) {
      *object = static_cast<ISequentialOutStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ZMBR_IUNKNOWN_REFCOUNT

  HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) override {
    DWORD written = 0;
    const BOOL ok = WriteFile(file_.Get(), data, size, &written, nullptr);
    if (processed != nullptr)
      *processed = written;
    if (ok)
      return S_OK;
    const HRESULT result = HRESULT_FROM_WIN32(GetLastError());
    // Later failures usually follow from the first, so only the first code is kept.
    if (*write_error_ == S_OK)
      *write_error_ = result;
    return result;
  }

  // Closes the file early, so that the next item can replace it at once.
  void Finish(const FILETIME* modification_time) {
    if (modification_time != nullptr)
      SetFileTime(file_.Get(), nullptr, nullptr, modification_time);
    // Closing cannot wait for the last Release, because the library may still hold its reference
    // at this point.
    file_.Reset();
  }

 private:
  ScopedHandle file_;
  HRESULT* write_error_;
};

// The one place where an item's path becomes a path on disk: only relative
// paths below the output folder whose every component is a plain file name
// are accepted (IsPlainFileName). `relative` gets the item with backslashes.
bool MakeOutputPath(const std::wstring& folder,
                    std::wstring item,
                    std::wstring& relative,
                    std::wstring& path) {
  for (wchar_t& c : item) {
    if (c == L'/')
      c = L'\\';
  }
  if (item.empty())
    return false;
  size_t start = 0;
  // The comparison includes the size itself so that a trailing separator is seen: for "a\" the
  // second round starts at 2, finds an empty component and refuses the path. "a\b" ends with start
  // at 4, past its size of 3.
  while (start <= item.size()) {
    size_t end = item.find(L'\\', start);
    if (end == std::wstring::npos)
      end = item.size();
    if (!IsPlainFileName(std::wstring_view(item.data() + start, end - start)))
      return false;
    start = end + 1;
  }
  // The outputs are set only after every component has passed; on a refusal they keep what they
  // held.
  relative = item;
  path = folder;
  // A folder such as "C:\" already ends in a separator and must not get a second one.
  if (!path.empty() && path.back() != L'\\')
    path += L'\\';
  path += item;
  return true;
}

// "a\b\c.txt" gives "a\b"; a bare "c.txt" gives an empty string, meaning the output folder itself.
std::wstring ParentFolder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The caller filters out kResultOk, which would otherwise fall to the default text. The text
// becomes the start of a message that ends with the item's path.
const char* DescribeResult(int32_t result) {
  switch (result) {
    case kResultUnsupportedMethod:
      return "Unsupported compression method";
    case kResultDataError:
      return "Data error";
    case kResultCrcError:
      return "CRC error";
    case kResultUnavailable:
      return "Unavailable data";
    case kResultUnexpectedEnd:
      return "Unexpected end of archive";
    case kResultDataAfterEnd:
      return "There are some data after the end of the payload data";
    case kResultIsNotArchive:
      return "Is not archive";
    case kResultHeadersError:
      return "Headers error";
    case kResultWrongPassword:
      return "Wrong password";
    default:
      return "Unknown error";
  }
}

// The library's view of one extraction. It borrows the archive, the held folders and the callbacks
// from the running extract call, so it must not be used after that call returns. The first error
// text wins, and later ones are dropped.
class ExtractCallback : public IArchiveExtractCallback,
                        public ICryptoGetTextPassword,
                        public RefCounted<ExtractCallback> {
 public:
  ExtractCallback(IInArchive* archive,
                  HeldFolders& folders,
                  const TotalCallback& total,
                  const ProgressCallback& progress,
                  const CancelCheck& cancel,
                  const BeforeWriteCallback& before_write)
      : archive_(archive),
        folders_(folders),
        output_folder_(folders.root()),
        total_callback_(total),
        progress_callback_(progress),
        cancel_check_(cancel),
        before_write_(before_write) {}

  // The two interface bases lie at different addresses, so each identifier needs its own cast.
  // IUnknown is answered with the same base each time, as COM identity demands.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == kIidProgress || iid == kIidArchiveExtractCallback) {
      *object = static_cast<IArchiveExtractCallback*>(this);
    } else if (iid == kIidCryptoGetTextPassword) {
      *object = static_cast<ICryptoGetTextPassword*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ZMBR_IUNKNOWN_REFCOUNT

  HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) override {
    total_ = total;
    // A total of 1,000,000 gives a step of 2,000. A total of 300 would give 0, which is raised to
    // 1 so that a repeated value is still held back.
    report_step_ = std::max<UINT64>(total / kReportsPerExtraction, 1);
    if (total_callback_)
      total_callback_(total);
    return S_OK;
  }

  // The library reports every 64 KiB or so; passing on a few hundred steps
  // (and always the first and the last) keeps every percent visible without
  // a window message per block.
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completed) override {
    // Asked before any report is held back, so cancelling works between passed-on steps and
    // without a progress callback.
    if (Cancelled())
      return Fail("Cancelled", HRESULT_FROM_WIN32(ERROR_CANCELLED));
    if (completed == nullptr || !progress_callback_)
      return S_OK;
    const UINT64 done = *completed;
    // With a step of 2,000 and 4,000 last reported, 5,000 is dropped and 6,000 is passed on.
    if (reported_any_ && done != total_ && done < last_reported_ + report_step_)
      return S_OK;
    reported_any_ = true;
    last_reported_ = done;
    progress_callback_(done);
    return S_OK;
  }

  // Reads the item's properties, checks its path, lets the owner set the old file aside, holds the
  // folder and only then creates the file. Success with a null stream tells the library that there
  // is nothing to write, as for folders and for items it only tests or skips.
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 index,
                                      ISequentialOutStream** stream,
                                      INT32 ask_mode) override {
    *stream = nullptr;
    current_.Reset();
    if (ask_mode != kAskExtract)
      return S_OK;
    if (Cancelled())
      return Fail("Cancelled", HRESULT_FROM_WIN32(ERROR_CANCELLED));

    std::wstring item;
    bool is_folder = false;
    // Cleared for each item, or one without a time would be stamped with its predecessor's.
    has_time_ = false;
    uint64_t size = 0;
    std::optional<uint32_t> crc;
    {
      PROPVARIANT value;
      PropVariantInit(&value);
      if (SUCCEEDED(archive_->GetProperty(index, kPropertyPath, &value)) && value.vt == VT_BSTR &&
          value.bstrVal != nullptr)
        item = value.bstrVal;
      // Clearing frees the string, which has been copied by now, and empties the value for the
      // next property.
      PropVariantClear(&value);
      if (SUCCEEDED(archive_->GetProperty(index, kPropertyIsDir, &value)) && value.vt == VT_BOOL)
        is_folder = value.boolVal != VARIANT_FALSE;
      PropVariantClear(&value);
      if (SUCCEEDED(archive_->GetProperty(index, kPropertyModificationTime, &value)) &&
          value.vt == VT_FILETIME) {
        time_ = value.filetime;
        has_time_ = true;
      }
      PropVariantClear(&value);
      if (SUCCEEDED(archive_->GetProperty(index, kPropertySize, &value)) && value.vt == VT_UI8)
        size = value.uhVal.QuadPart;
      PropVariantClear(&value);
      if (SUCCEEDED(archive_->GetProperty(index, kPropertyCrc, &value)) && value.vt == VT_UI4)
        crc = value.ulVal;
      PropVariantClear(&value);
    }

    // Remembered because SetOperationResult is given a result but no index, and its message must
    // name the item.
    current_item_ = item;
    std::wstring relative;
    std::wstring path;
    // Checked before the callback or the disk sees the path. An item without a readable path
    // arrives empty and is refused here too.
    if (!MakeOutputPath(output_folder_, item, relative, path))
      return Fail("Invalid item path: " + WideToUtf8(item), E_INVALIDARG);
    if (before_write_ && !before_write_(relative, is_folder)) {
      // A callback may return false without setting an error. Code 0 would turn into S_OK and let
      // the library go on, so ERROR_CANNOT_MAKE takes its place.
      const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_CANNOT_MAKE;
      return Fail("Cannot set aside " + WideToUtf8(path) + " (error " + std::to_string(error) + ")",
                  HRESULT_FROM_WIN32(error));
    }
    // Folders are created and held one component at a time, never through a
    // link; items of one folder follow each other, and a held folder is not
    // looked at again.
    const std::wstring folder = is_folder ? relative : ParentFolder(relative);
    if (!folders_.Hold(folder, /*create=*/true)) {
      const DWORD error = GetLastError();
      return Fail("Cannot create folder " + WideToUtf8(output_folder_ + L"\\" + folder) +
                      " (error " + std::to_string(error) + ")",
                  HRESULT_FROM_WIN32(error));
    }
    if (is_folder) {
      items_.push_back({relative, true, 0, std::nullopt});
      return S_OK;
    }
    // Written afresh: an existing file is deleted, not written through (it
    // may be a hard link to a file elsewhere); a link in its place is refused.
    // A client that was just ended may hold its files a moment longer.
    ScopedHandle file = RetryWhileShared([&] { return CreateFreshFile(path); });
    if (!file) {
      const DWORD error = GetLastError();
      return Fail("Cannot create output file " + WideToUtf8(path) + " (error " +
                      std::to_string(error) + ")",
                  HRESULT_FROM_WIN32(error));
    }
    // Listed before its data is written, which is harmless because extract hands the list out only
    // when the whole extraction succeeded.
    items_.push_back({relative, false, size, crc});
    // One reference for the owner here, one handed to the library.
    current_ = ScopedComPtr<OutFileStream>(new OutFileStream(std::move(file), &write_error_));
    current_->AddRef();
    *stream = current_.Get();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PrepareOperation(INT32) override { return S_OK; }

  // Returns S_OK even for a damaged item, so this method does not stop the library; the stored
  // error makes extract throw afterwards.
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) override {
    // Empty for folders and for items that were not extracted.
    if (current_)
      current_->Finish(has_time_ ? &time_ : nullptr);
    current_.Reset();
    if (result != kResultOk && error_.empty())
      error_ = std::string(DescribeResult(result)) + ": " + WideToUtf8(current_item_);
    return S_OK;
  }

  // Encrypted payloads are not supported: no password is known.
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) override {
    *password = nullptr;
    if (error_.empty())
      error_ = "Password required";
    return E_ABORT;
  }

  const std::string& error() const { return error_; }
  // Moves the list out, so it can be taken only once.
  std::vector<ArchiveItem> TakeItems() { return std::move(items_); }
  // The Windows error behind the first failure: the callback's own, else the
  // first failed write's.
  HRESULT failure() const { return failure_ != S_OK ? failure_ : write_error_; }

 private:
  // Stores text and code together for the first failure, and returns the code so that a caller can
  // fail in one statement.
  HRESULT Fail(std::string message, HRESULT result) {
    if (error_.empty()) {
      error_ = std::move(message);
      failure_ = result;
    }
    return result;
  }

  bool Cancelled() const { return cancel_check_ && cancel_check_(); }

  IInArchive* archive_;
  HeldFolders& folders_;
  std::wstring output_folder_;
  const TotalCallback& total_callback_;
  const ProgressCallback& progress_callback_;
  const CancelCheck& cancel_check_;
  const BeforeWriteCallback& before_write_;
  // Each output stream holds the address of this field.
  HRESULT write_error_ = S_OK;
  HRESULT failure_ = S_OK;
  ScopedComPtr<OutFileStream> current_;
  FILETIME time_{};
  bool has_time_ = false;
  std::wstring current_item_;
  std::vector<ArchiveItem> items_;
  static constexpr UINT64 kReportsPerExtraction = 500;
  UINT64 total_ = 0;
  UINT64 report_step_ = 1;
  UINT64 last_reported_ = 0;
  bool reported_any_ = false;
  std::string error_;
};

// 0x80070070 gives 112, ERROR_DISK_FULL. E_ABORT, 0x80004004, belongs to another facility and
// gives ERROR_UNIDENTIFIED_ERROR.
unsigned long Win32Code(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32)
    return HRESULT_CODE(result);
  return ERROR_UNIDENTIFIED_ERROR;
}

std::string HresultText(HRESULT result) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

// The library is kept by reference and must outlive the extractor; the format is copied.
BitExtractor::BitExtractor(const Bit7zLibrary& library, const BitInFormat& format)
    : library_(library), format_(format) {}

std::vector<ArchiveItem> BitExtractor::extract(const std::wstring& archive_path,
                                               const std::wstring& output_folder) const {
  // Sharing only for reading keeps others from writing to or deleting the archive while it is
  // unpacked.
  ScopedHandle file(CreateFileW(archive_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!file)
    throw BitException("Cannot open archive " + WideToUtf8(archive_path) + " (error " +
                       std::to_string(GetLastError()) + ")");
  return extract(file.Get(), archive_path, output_folder);
}

std::vector<ArchiveItem> BitExtractor::extract(HANDLE archive_file,
                                               const std::wstring& archive_name,
                                               const std::wstring& output_folder) const {
  ScopedComPtr<IInArchive> archive;
  library_.CreateObject(format_.handler, kIidInArchive, archive.ReceiveVoid());

  // A handle of our own on the same open file: reading starts at its
  // beginning, and the caller keeps its handle.
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), archive_file, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    throw BitException("Cannot open archive " + WideToUtf8(archive_name) + " (error " +
                       std::to_string(GetLastError()) + ")");
  ScopedHandle file(duplicate);
  LARGE_INTEGER start{};
  // A duplicated handle shares its file position with the original, so the caller may have left it
  // anywhere, and will find its own position moved afterwards.
  SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN);
  const std::wstring& archive_path = archive_name;
  ScopedComPtr<InFileStream> stream(new InFileStream(std::move(file)));
  // 4 MiB, the furthest into the file that the handler may look for the start of the archive.
  const UINT64 scan_limit = 1 << 22;
  if (archive->Open(stream.Get(), &scan_limit, nullptr) != S_OK)
    throw BitException("Cannot open archive " + WideToUtf8(archive_path) + " as " +
                       WideToUtf8(format_.extension));

  HeldFolders folders;
  if (!CreateFolderTree(output_folder) || !folders.HoldRoot(output_folder)) {
    // Saved before Close, which could change the thread's last error.
    const DWORD error = GetLastError();
    archive->Close();
    throw BitException("Cannot create folder " + WideToUtf8(output_folder) + " (error " +
                       std::to_string(error) + ")");
  }

  // Independent blocks of the packed stream are decoded side by side; a
  // handler that takes no settings decodes as it would anyway.
  (void)SetDecodingThreads(archive.Get(), DecodingThreadCount());
  ScopedComPtr<ExtractCallback> callback(new ExtractCallback(
      archive.Get(), folders, total_callback_, progress_callback_, cancel_check_, before_write_));
  // All items (no index list), extracting rather than testing.
  const HRESULT result = archive->Extract(nullptr, static_cast<UINT32>(-1), 0, callback.Get());
  archive->Close();
  // The callback's code says more than the library's result, which may be a general failure.
  const HRESULT failure = callback->failure() != S_OK ? callback->failure() : result;
  // Tested before the result, since Extract can return S_OK although an item was reported as
  // damaged.
  if (!callback->error().empty())
    throw BitException(callback->error(), Win32Code(failure));
  if (result != S_OK)
    throw BitException("Extraction failed (" + HresultText(result) + ")", Win32Code(failure));
  return callback->TakeItems();
}

}  // namespace zmbr

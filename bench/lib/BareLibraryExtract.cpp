/*
 * Extracts a 7z archive by driving the 7-Zip library through its COM-style interfaces. The library
 * pulls archive bytes from an input stream over a file handle and asks a callback for a place to
 * put each item. The callback creates the folders and the file and hands out one reusable output
 * stream, whose handle it closes when the library reports the item's result. These objects live on
 * the stack for the length of one call, so their reference counts are constants. Any failed step
 * or damaged item makes the result false.
 */
#include "bench/lib/BareLibraryExtract.h"

#include <windows.h>

#include <algorithm>

#include "sevenzip/DecodingThreads.h"
#include "sevenzip/SevenZipInterfaces.h"

namespace zmbr {
namespace bench {

namespace {

using namespace zmbr::sevenzip;

struct BareInStream : IInStream {
  // Not owned: the function that opened it also closes it, after the archive object is gone.
  HANDLE file;
  explicit BareInStream(HANDLE f) : file(f) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == kIidInStream || iid == kIidSequentialInStream) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* done) override {
    DWORD read = 0;
    // The count may be less than asked for; 0 with S_OK marks the end of the file.
    BOOL ok = ReadFile(file, data, size, &read, nullptr);
    if (done)
      *done = read;
    return ok ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* position) override {
    LARGE_INTEGER distance, result;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file, distance, &result, origin))
      return E_FAIL;
    if (position)
      *position = static_cast<UINT64>(result.QuadPart);
    return S_OK;
  }
};

struct BareOutStream : ISequentialOutStream {
  // Invalid whenever no item is being written; GetStream and SetOperationResult keep it so.
  HANDLE file = INVALID_HANDLE_VALUE;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == kIidSequentialOutStream) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* done) override {
    DWORD written = 0;
    BOOL ok = WriteFile(file, data, size, &written, nullptr);
    if (done)
      *done = written;
    return ok ? S_OK : E_FAIL;
  }
};

struct BareExtractCallback : IArchiveExtractCallback {
  IInArchive* archive;
  std::wstring folder;
  BareOutStream stream;
  bool failed = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == kIidArchiveExtractCallback || iid == kIidProgress) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*) override { return S_OK; }
  // Turns an item index into a file on disk. Returning S_OK with no stream skips the item's data,
  // as for folders and for modes other than extraction.
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 index,
                                      ISequentialOutStream** out,
                                      INT32 mode) override {
    *out = nullptr;
    if (mode != kAskExtract)
      return S_OK;
    PROPVARIANT value;
    PropVariantInit(&value);
    archive->GetProperty(index, kPropertyPath, &value);
    std::wstring path = folder + L"\\" + (value.vt == VT_BSTR ? value.bstrVal : L"");
    PropVariantClear(&value);
    archive->GetProperty(index, kPropertyIsDir, &value);
    // An item without this property counts as a file.
    const bool is_folder = value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
    // Both separators become backslashes first, so that the loop below finds every parent:
    // "a/b/c.txt" needs "a" and "a\b".
    std::replace(path.begin(), path.end(), L'/', L'\\');
    for (size_t slash = path.find(L'\\', folder.size() + 1); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
      CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    if (is_folder) {
      CreateDirectoryW(path.c_str(), nullptr);
      return S_OK;
    }
    stream.file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // An error here makes the library stop the extraction instead of skipping the file.
    if (stream.file == INVALID_HANDLE_VALUE)
      return E_FAIL;
    *out = &stream;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PrepareOperation(INT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) override {
    if (stream.file != INVALID_HANDLE_VALUE)
      CloseHandle(stream.file);
    stream.file = INVALID_HANDLE_VALUE;
    // Only recorded; returning S_OK lets the remaining items be extracted.
    failed |= result != kResultOk;
    return S_OK;
  }
};

}  // namespace

// The steps nest: library, archive object, open archive. They are undone in reverse, and a failure
// on the way skips the later steps but still reaches the clean-up at the end.
bool BareLibraryExtract(const std::wstring& library,
                        const std::wstring& archive_path,
                        const std::wstring& folder,
                        unsigned threads) {
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return false;
  auto create = reinterpret_cast<CreateObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateObject")));
  IInArchive* archive = nullptr;
  bool ok = create &&
            SUCCEEDED(create(&kClsidFormat7z, &kIidInArchive, reinterpret_cast<void**>(&archive)));
  HANDLE file = CreateFileW(archive_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BareInStream in(file);
  const UINT64 scan = 1 << 22;
  // S_FALSE, the answer for a file in another format, is a success code, so only S_OK counts.
  ok = ok && archive->Open(&in, &scan, nullptr) == S_OK;
  // The thread count is set on the archive object before Extract, which does the decoding. With 0
  // the call is skipped and the library's own default stays.
  ok = ok && (threads == 0 || zmbr::SetDecodingThreads(archive, threads));
  if (ok) {
    CreateDirectoryW(folder.c_str(), nullptr);
    BareExtractCallback callback;
    callback.archive = archive;
    callback.folder = folder;
    // 0xFFFFFFFF as the count, with no list, means all items.
    ok = archive->Extract(nullptr, static_cast<UINT32>(-1), 0, &callback) == S_OK &&
         !callback.failed;
    archive->Close();
  }
  if (archive)
    archive->Release();
  CloseHandle(file);
  // Last, because the archive object runs code from this module.
  FreeLibrary(module);
  return ok;
}

}  // namespace bench
}  // namespace zmbr

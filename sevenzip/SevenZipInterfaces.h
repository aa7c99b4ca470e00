// The few COM-style interfaces of the 7-Zip library that the extractor calls
// or implements, declared here from their published vtable layouts and
// interface identifiers. Method order matters: the library calls through the
// vtable, so every method is listed even where we only answer E_NOTIMPL.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

namespace zmbr::sevenzip {

// 7-Zip numbers its interfaces {23170F69-40C1-278A-0000-000G00II0000}, G the
// group and II the interface within it.
constexpr GUID MakeInterfaceId(uint8_t group, uint8_t id) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

// Formats are {23170F69-40C1-278A-1000-000110FF0000}, FF the format id.
constexpr GUID MakeFormatId(uint8_t format) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, format, 0x00, 0x00}};
}

constexpr GUID kIidProgress = MakeInterfaceId(0x00, 0x05);
constexpr GUID kIidSequentialInStream = MakeInterfaceId(0x03, 0x01);
constexpr GUID kIidSequentialOutStream = MakeInterfaceId(0x03, 0x02);
constexpr GUID kIidInStream = MakeInterfaceId(0x03, 0x03);
constexpr GUID kIidCryptoGetTextPassword = MakeInterfaceId(0x05, 0x10);
constexpr GUID kIidArchiveOpenCallback = MakeInterfaceId(0x06, 0x10);
constexpr GUID kIidArchiveExtractCallback = MakeInterfaceId(0x06, 0x20);
constexpr GUID kIidInArchive = MakeInterfaceId(0x06, 0x60);
constexpr GUID kIidSetProperties = MakeInterfaceId(0x06, 0x03);

constexpr GUID kClsidFormat7z = MakeFormatId(0x07);

// Item properties (PROPID) read by the extractor.
enum ItemProperty : PROPID {
  kPropertyPath = 3,
  kPropertyIsDir = 6,
  kPropertySize = 7,
  kPropertyModificationTime = 12,
  kPropertyCrc = 19,
};

// What the library asks of the extract callback for one item.
enum AskMode : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

// The result the library reports for one item.
enum OperationResult : int32_t {
  kResultOk = 0,
  kResultUnsupportedMethod = 1,
  kResultDataError = 2,
  kResultCrcError = 3,
  kResultUnavailable = 4,
  kResultUnexpectedEnd = 5,
  kResultDataAfterEnd = 6,
  kResultIsNotArchive = 7,
  kResultHeadersError = 8,
  kResultWrongPassword = 9,
};

struct ISequentialInStream : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) = 0;
};

struct IInStream : public ISequentialInStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* new_position) = 0;
};

struct ISequentialOutStream : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) = 0;
};

struct IProgress : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completed) = 0;
};

struct IArchiveOpenCallback : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* files, const UINT64* bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* files, const UINT64* bytes) = 0;
};

struct IArchiveExtractCallback : public IProgress {
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index,
                                              ISequentialOutStream** stream,
                                              INT32 ask_mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 ask_mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) = 0;
};

struct ICryptoGetTextPassword : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) = 0;
};

struct IInArchive : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(IInStream* stream,
                                         const UINT64* max_check_start_position,
                                         IArchiveOpenCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices,
                                            UINT32 count,
                                            INT32 test_mode,
                                            IArchiveExtractCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 index,
                                                    BSTR* name,
                                                    PROPID* id,
                                                    VARTYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(UINT32 index,
                                                           BSTR* name,
                                                           PROPID* id,
                                                           VARTYPE* type) = 0;
};

// Settings of an archive handler by name ("mt": the number of threads that
// decode), set before it extracts.
struct ISetProperties : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetProperties(const wchar_t* const* names,
                                                  const PROPVARIANT* values,
                                                  UINT32 count) = 0;
};

// The library's one export.
using CreateObjectFunction = HRESULT(WINAPI*)(const GUID* clsid, const GUID* iid, void** object);

}  // namespace zmbr::sevenzip

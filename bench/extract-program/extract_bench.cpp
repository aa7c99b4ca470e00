// Measures the installer's extraction against the bare 7-Zip library on the
// same archive, and the private memory that writing the resources and
// extracting them needs. Prints "name: value" lines.
//   extract_bench <work folder> <rounds>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/PayloadExtraction.h"
#include "sevenzip/SevenZipInterfaces.h"

namespace {

using namespace zmbr::sevenzip;
using Clock = std::chrono::steady_clock;

// Works depth first, because RemoveDirectoryW deletes only an empty folder. A path that does not
// exist is fine: the listing fails, the loop is skipped and the last call has nothing to remove.
// Results are ignored, so an entry that cannot be deleted leaves its parent folders in place too.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // The wildcard also returns these two; following them would recurse into the same folder for
      // ever or climb into the parent and delete there.
      if (name == L"." || name == L"..")
        continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path + L"\\" + name);
      else
        DeleteFileW((path + L"\\" + name).c_str());
    } while (FindNextFileW(listing, &entry));
    // An open search holds a handle on the folder, so it is closed before the folder is removed.
    FindClose(listing);
  }
  RemoveDirectoryW(path.c_str());
}

// Committed private memory of the whole process, summed over its regions.
uint64_t PrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  // Beyond the last user address VirtualQuery returns 0 instead of the structure's size, and that
  // ends the walk.
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    // Reserved address space costs no memory yet, and images and mapped files have other types, so
    // neither is counted.
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
      total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Guards against an address that wraps at the top of the address space, which would restart
    // the walk and never end.
    if (next <= address)
      break;
    address = next;
  }
  return total;
}

// --- The bare library: open, extract everything, write files. Nothing else.
struct BareInStream : IInStream {
  // Borrowed: BareLibraryExtract opens and closes it, so the stream must not be read after that.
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
  // Fixed counts, since the object lives on the stack of BareLibraryExtract: Release must never
  // delete it, and QueryInterface need not count.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* done) override {
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so the library sees S_OK and a zero
    // count, its sign for the end of the stream.
    BOOL ok = ReadFile(file, data, size, &read, nullptr);
    if (done)
      *done = read;
    return ok ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* position) override {
    LARGE_INTEGER distance, result;
    distance.QuadPart = offset;
    // The origin passes through unchanged because the stream values 0, 1 and 2 (start, current,
    // end) equal the FILE_BEGIN, FILE_CURRENT and FILE_END of Windows.
    if (!SetFilePointerEx(file, distance, &result, origin))
      return E_FAIL;
    if (position)
      *position = static_cast<UINT64>(result.QuadPart);
    return S_OK;
  }
};

// One object serves all output files in turn: the callback puts a new handle into it for each file
// and closes that handle afterwards.
struct BareOutStream : ISequentialOutStream {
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

// For an item the library calls GetStream, writes to the stream it got and then reports through
// SetOperationResult. The single stream member means that only one file can be open at a time.
struct BareExtractCallback : IArchiveExtractCallback {
  IInArchive* archive;
  std::wstring folder;
  BareOutStream stream;
  // Sticky: one bad item marks the whole run as failed, although extraction goes on with the next.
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
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 index,
                                      ISequentialOutStream** out,
                                      INT32 mode) override {
    *out = nullptr;
    // A null stream together with S_OK tells the library to write nothing for this item.
    if (mode != kAskExtract)
      return S_OK;
    PROPVARIANT value;
    PropVariantInit(&value);
    archive->GetProperty(index, kPropertyPath, &value);
    std::wstring path = folder + L"\\" + (value.vt == VT_BSTR ? value.bstrVal : L"");
    // Frees the string, already copied into path, before the same variable receives the next
    // property.
    PropVariantClear(&value);
    archive->GetProperty(index, kPropertyIsDir, &value);
    const bool is_folder = value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    // Creates the parents from the top down, starting behind the output folder. For "a\b\c.txt" it
    // creates "a", then "a\b", and leaves "c.txt" to CreateFileW. A folder that already exists
    // makes the call fail, which does no harm.
    for (size_t slash = path.find(L'\\', folder.size() + 1); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
      CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    if (is_folder) {
      CreateDirectoryW(path.c_str(), nullptr);
      return S_OK;
    }
    stream.file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (stream.file == INVALID_HANDLE_VALUE)
      return E_FAIL;
    *out = &stream;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PrepareOperation(INT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) override {
    // Items without a stream, such as folders, leave the handle invalid, so there is nothing to
    // close.
    if (stream.file != INVALID_HANDLE_VALUE)
      CloseHandle(stream.file);
    // Without this reset, a following folder item would close the same handle again.
    stream.file = INVALID_HANDLE_VALUE;
    failed |= result != kResultOk;
    return S_OK;
  }
};

// All of this, loading and unloading the library included, falls inside the span that time_library
// measures.
bool BareLibraryExtract(const std::wstring& library,
                        const std::wstring& archive_path,
                        const std::wstring& folder) {
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return false;
  // A missing export gives null, which the "create &&" test below catches before the call.
  auto create = reinterpret_cast<CreateObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateObject")));
  IInArchive* archive = nullptr;
  bool ok = create &&
            SUCCEEDED(create(&kClsidFormat7z, &kIidInArchive, reinterpret_cast<void**>(&archive)));
  HANDLE file = CreateFileW(archive_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BareInStream in(file);
  // 4194304 bytes: how far into the file the library may search for the archive's signature.
  const UINT64 scan = 1 << 22;
  // Compared with S_OK because Open answers S_FALSE for a file that is not an archive, and
  // SUCCEEDED would accept that.
  ok = ok && archive->Open(&in, &scan, nullptr) == S_OK;
  if (ok) {
    CreateDirectoryW(folder.c_str(), nullptr);
    BareExtractCallback callback;
    callback.archive = archive;
    callback.folder = folder;
    // No index list with a count of -1 asks for every item; the 0 selects extracting, not testing.
    // Extract can return S_OK although single items were damaged, hence the second condition.
    ok = archive->Extract(nullptr, static_cast<UINT32>(-1), 0, &callback) == S_OK &&
         !callback.failed;
    archive->Close();
  }
  // The archive object's code lives in the library, so it must be released before FreeLibrary.
  if (archive)
    archive->Release();
  CloseHandle(file);
  FreeLibrary(module);
  return ok;
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Takes a copy, so the caller's order survives the sort. With an even count it picks the upper
// middle value: 3 out of 1, 2, 3, 4. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: extract_bench <work folder> <rounds>\n");
    return 2;
  }
  const std::wstring work = argv[1];
  // _wtoi gives 0 for text that is no number; at least one round keeps the time lists from being
  // empty when the minimum and median are taken.
  const int rounds = std::max(1, _wtoi(argv[2]));
  const std::wstring tmp = work + L"\\tmp";
  const std::wstring library = tmp + L"\\7z.dll";
  const std::wstring archive = tmp + L"\\InstallationFiles.7z";
  const std::wstring output = work + L"\\out";
  // Empties the whole work folder, whatever it held before.
  RemoveTree(work);
  CreateDirectoryW(work.c_str(), nullptr);

  // Memory first, in a fresh process: resource write and extraction, with a
  // sampler thread; nothing else runs.
  const uint64_t baseline = PrivateBytes();
  std::atomic<bool> sampling{true};
  std::atomic<uint64_t> peak{baseline};
  std::thread sampler([&] {
    while (sampling) {
      const uint64_t now = PrivateBytes();
      if (now > peak)
        peak = now;
      Sleep(1);
    }
  });
  bool ok =
      zmbr::WriteResourceToFile(zmbr::kLibraryResourceName, zmbr::kPayloadResourceType, library) &&
      zmbr::WriteResourceToFile(zmbr::kPackageResourceName, zmbr::kPayloadResourceType, archive) &&
      zmbr::ExtractArchive(library, archive, output);
  sampling = false;
  // Joined before the result is checked, because destroying a running std::thread ends the
  // process.
  sampler.join();
  if (!ok) {
    fprintf(stderr, "extraction failed\n");
    return 1;
  }

  // Timings, alternating, on the archive file already on disk. The engine
  // posts its progress to a window that another thread pumps, as the
  // installer window does.
  std::atomic<HWND> progress_window{nullptr};
  std::thread window_thread([&] {
    // Created on the thread that pumps, since Windows queues a window's messages to the thread
    // that made it. HWND_MESSAGE keeps it off the screen.
    HWND window = CreateWindowExW(0, L"STATIC", L"progress", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    progress_window = window;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
      DispatchMessageW(&message);
    DestroyWindow(window);
  });
  while (progress_window.load() == nullptr)
    Sleep(1);
  zmbr::ExtractProgress().target_window = progress_window;
  zmbr::ExtractProgress().base = 3;
  zmbr::ExtractProgress().span = 90;
  std::vector<double> engine_times;
  std::vector<double> library_times;
  auto time_engine = [&] {
    // Clearing the old output stays outside the measured time.
    RemoveTree(output);
    const auto start = Clock::now();
    const bool done = zmbr::ExtractArchive(library, archive, output);
    engine_times.push_back(Seconds(Clock::now() - start));
    return done;
  };
  auto time_library = [&] {
    RemoveTree(output);
    const auto start = Clock::now();
    const bool done = BareLibraryExtract(library, archive, output);
    library_times.push_back(Seconds(Clock::now() - start));
    return done;
  };
  // Alternating which goes first, so that neither always follows the other.
  for (int round = 0; round < rounds; ++round) {
    ok = round % 2 ? (time_library() && time_engine()) : (time_engine() && time_library());
    if (!ok) {
      fprintf(stderr, "extraction failed in round %d\n", round);
      return 1;
    }
  }
  RemoveTree(work);
  // GetMessageW returns 0 for WM_QUIT, which ends the pump loop and lets the join return.
  PostThreadMessageW(GetWindowThreadProcessId(progress_window, nullptr), WM_QUIT, 0, 0);
  window_thread.join();

  // The fastest round of each: the machine may be shared, and interference
  // only ever adds time.
  const double engine = *std::min_element(engine_times.begin(), engine_times.end());
  const double bare = *std::min_element(library_times.begin(), library_times.end());
  printf("extract_seconds: %.3f\n", engine);
  printf("library_seconds: %.3f\n", bare);
  // Above 1 the engine is slower: 1.2 s against 1.0 s prints 1.200.
  printf("extract_vs_library_ratio: %.3f\n", engine / bare);
  printf("extract_median_seconds: %.3f\n", Median(engine_times));
  printf("library_median_seconds: %.3f\n", Median(library_times));
  printf("extract_baseline_private_mib: %.1f\n", baseline / 1048576.0);
  // The whole peak, with the baseline still in it; subtract the two for the cost of the
  // extraction.
  printf("extract_peak_private_mib: %.1f\n", peak / 1048576.0);
  return 0;
}

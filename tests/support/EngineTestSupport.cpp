#include "tests/support/EngineTestSupport.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>

#include "common/DirectoryWalk.h"
#include "common/ResourceBytes.h"
#include "common/ScopedHandle.h"
#include "settings/InstallationConfigure.h"

namespace zmbr::test {

namespace {

// Guards both the pointer and the list behind it, since any thread may write debug output. They
// stand outside the class instance because the handler is a plain callback without a context
// argument.
std::mutex g_capture_lock;
std::vector<std::string>* g_captured_lines = nullptr;

}  // namespace

// The process id separates programs and the atomic counter separates folders within one program. A
// process id can be reused, so leftovers under the same name are removed before the folder is
// created.
TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"zmbr-engine-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter++);
  ForceRemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
  ForceRemoveTree(path_);
}

void ForceRemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return;
  // DeleteFileW refuses read-only files, so the attributes are reset first. The type checks below
  // use the value read before this.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  // A junction or folder link is removed itself, without descending, so the files it points to
  // survive.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ForEachDirectoryEntry(path, [&](const WIN32_FIND_DATAW& entry) {
      ForceRemoveTree(path + L"\\" + entry.cFileName);
      return true;
    });
  }
  RemoveDirectoryW(path.c_str());
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
  // Files the installer still holds are read too: it keeps its temporary
  // files open for writing and deleting until it is done with them.
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file)
    return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size))
    return false;
  // Sized up front, then filled by the loop, since one ReadFile may return less than was asked
  // for. Zero bytes read means the file ended before the size measured, which counts as failure.
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                  nullptr) ||
        read == 0)
      return false;
    done += read;
  }
  return true;
}

// Drops the success flag: a file that cannot be opened and an empty file both give an empty
// string. Use the other overload where that matters.
std::string ReadFileBytes(const std::wstring& path) {
  std::string bytes;
  ReadFileBytes(path, bytes);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  // Replaces an existing file, and shares it with nobody while writing.
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool WriteFileAndFolders(const std::wstring& path, const std::string& bytes) {
  const std::wstring parent = path.substr(0, path.find_last_of(L'\\'));
  const int created = SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
  // A parent folder that is already there is as good as a new one.
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS)
    return false;
  return WriteFileBytes(path, bytes);
}

namespace {

// Keys are paths relative to the starting folder: a\b.txt below it becomes "a\b.txt". Folders get
// no entry of their own, so an empty one leaves no trace in the map.
void CollectTree(const std::wstring& folder,
                 const std::wstring& prefix,
                 std::map<std::wstring, std::string>& files) {
  ForEachDirectoryEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    const std::wstring name = entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CollectTree(folder + L"\\" + name, prefix + name + L"\\", files);
    else
      files[prefix + name] = ReadFileBytes(folder + L"\\" + name);
    return true;
  });
}

}  // namespace

std::map<std::wstring, std::string> ReadTree(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  CollectTree(folder, L"", files);
  return files;
}

// The common reflected CRC-32, one bit at a time. Empty input gives 0, and "123456789" gives
// 0xCBF43926.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    // The mask replaces a branch: a low bit of 1 makes 0 - 1, all ones, and applies the
    // polynomial; a low bit of 0 makes 0 and leaves only the shift.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string OwnResource(const wchar_t* name, const wchar_t* type) {
  return std::string(ReadResourceBytes(nullptr, name, type));
}

InstallationSettings SettingsFrom(const std::string& json) {
  InstallationConfigure configuration;
  EXPECT_TRUE(configuration.Parse(json)) << json;
  return configuration.Snapshot();
}

InstallationConfigure ConfigurationFromResource() {
  InstallationConfigure configuration;
  LoadConfigureResource(configuration);
  return configuration;
}

DebugOutputCapture::DebugOutputCapture() {
  std::lock_guard<std::mutex> lock(g_capture_lock);
  // The list exists before the handler is registered. The argument 1 puts the handler ahead of
  // those already registered.
  g_captured_lines = new std::vector<std::string>();
  handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::Handler);
}

DebugOutputCapture::~DebugOutputCapture() {
  // Removed before the list is deleted. The null check in the handler, under the same lock, covers
  // a call already under way.
  RemoveVectoredExceptionHandler(handler_);
  std::lock_guard<std::mutex> lock(g_capture_lock);
  delete g_captured_lines;
  g_captured_lines = nullptr;
}

std::vector<std::string> DebugOutputCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_capture_lock);
  // Returns a copy made under the lock, so the caller can walk it while other threads keep
  // writing.
  return *g_captured_lines;
}

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the length (terminator
// included) and the text; answering it here is what a debugger does.
LONG CALLBACK DebugOutputCapture::Handler(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  // Every other exception goes on to the next handler untouched.
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  // The length counts the terminator, so "hi" arrives as 3 and is stored as 2 characters; a length
  // of 0 must not wrap around.
  std::lock_guard<std::mutex> lock(g_capture_lock);
  if (g_captured_lines != nullptr && text != nullptr)
    g_captured_lines->emplace_back(text, length > 0 ? length - 1 : 0);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace zmbr::test

// Helpers shared by the engine tests: scratch folders, whole-file reads,
// the embedded test resources, and the capture of debug lines.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "settings/InstallationConfigure.h"

namespace zmbr::test {

// A fresh, empty folder below the temporary folder, removed with everything
// in it (read-only files included) when the owner goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

 private:
  std::wstring path_;
};

// Removes a tree regardless of read-only attributes (test clean-up only).
void ForceRemoveTree(const std::wstring& path);

bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);
// The file's bytes, or nothing when it cannot be read.
bool ReadFileBytes(const std::wstring& path, std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The same, creating the missing folders above the file first.
bool WriteFileAndFolders(const std::wstring& path, const std::string& bytes);

// Every file below `folder` by its relative path, with its bytes.
std::map<std::wstring, std::string> ReadTree(const std::wstring& folder);

// The CRC-32 (IEEE, as zip and 7z record it) of `bytes`, computed here
// bit by bit, independently of any code under test.
uint32_t Crc32(const std::string& bytes);

// A resource of the test program itself.
std::string OwnResource(const wchar_t* name, const wchar_t* type = L"IQP");

// A test's own settings: the built-in defaults with the values of a JSON text
// in the configuration's format over them, read as the installer reads its
// document (a text that does not parse fails the test).
InstallationSettings SettingsFrom(const std::string& json);

// A test's own configuration as the installer's entry point makes it: the
// defaults, then this program's INSTALLATION_CONFIGURE resource.
InstallationConfigure ConfigurationFromResource();

// Collects the lines that this process writes with OutputDebugString while it
// lives. Only one capture at a time.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // The lines as written (ANSI code page).
  std::vector<std::string> lines() const;

 private:
  static LONG CALLBACK Handler(EXCEPTION_POINTERS* exception);
  void* handler_ = nullptr;
};

}  // namespace zmbr::test

// Stands for a module that a user planted for OpenSSL to load: when any
// process loads it, it leaves "<its own file>.loaded" beside itself, holding
// the loading program's path, and stays inert otherwise.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH)
    return TRUE;
  wchar_t module[MAX_PATH] = {};
  wchar_t program[MAX_PATH] = {};
  if (GetModuleFileNameW(self, module, MAX_PATH) == 0)
    return TRUE;
  const DWORD program_length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring marker = std::wstring(module) + L".loaded";
  HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, program, program_length * sizeof(wchar_t), &written, nullptr);
    CloseHandle(file);
  }
  return TRUE;
}

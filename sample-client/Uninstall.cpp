// Stand-in for the client's uninstaller: shows the two fields of the
// "uninstall.dat" that the installer leaves beside it.
#include <windows.h>

#include <string>

#include "sample-client/SampleWindow.h"

namespace {

// A field of the file: ANSI text up to its first zero byte or its width.
std::wstring ReadField(const std::string& data, size_t offset, size_t width) {
  if (data.size() < offset)
    return {};
  std::string field = data.substr(offset, width);
  field = field.substr(0, field.find('\0'));
  if (field.empty())
    return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, field.data(), static_cast<int>(field.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, field.data(), static_cast<int>(field.size()), wide.data(), length);
  return wide;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::wstring path = zmbr::sample::ProgramFolder() + L"\\uninstall.dat";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string data(192, '\0');
  DWORD read = 0;
  const bool found = file != INVALID_HANDLE_VALUE &&
                     ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &read, nullptr);
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  data.resize(read);
  std::wstring text;
  if (!found) {
    text = L"找不到 uninstall.dat";
  } else {
    text = L"快捷方式：" + ReadField(data, 0, 64) + L"\r\n卸载项：" + ReadField(data, 64, 128);
  }
  return zmbr::sample::RunTextWindow(instance, L"ZembraSampleUninstall", L"卸载Zembra加速器", text);
}

// The token that the elevated installer starts the client and the browser
// with: the desktop shell's, found through the shell's window, and none
// without one (the callers then fall back and say so).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/LibrarySearch.h"
#include "common/ScopedHandle.h"
#include "common/ShellUserStart.h"

// Exported by user32 (the shell calls it), not declared by the headers.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

namespace zmbr {
namespace {

std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<BYTE> bytes(size);
  if (size == 0 || !GetTokenInformation(token, what, bytes.data(), size, &size))
    bytes.clear();
  return bytes;
}

TEST(ShellUserToken, IsThePrimaryTokenOfTheWindowsProcessAndNoneWithoutAWindow) {
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
  const ScopedHandle own_token(own);
  const std::vector<BYTE> own_user = TokenInformation(own_token.Get(), TokenUser);
  ASSERT_FALSE(own_user.empty());

  // A window of this process stands for the shell's.
  HWND window = CreateWindowExW(0, L"STATIC", L"shell", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  DWORD error = 0;
  const ScopedHandle token = ShellUserToken(window, error);
  ASSERT_TRUE(token) << "error " << error;
  const std::vector<BYTE> type = TokenInformation(token.Get(), TokenType);
  ASSERT_EQ(type.size(), sizeof(TOKEN_TYPE));
  EXPECT_EQ(*reinterpret_cast<const TOKEN_TYPE*>(type.data()), TokenPrimary);
  const std::vector<BYTE> user = TokenInformation(token.Get(), TokenUser);
  ASSERT_FALSE(user.empty());
  EXPECT_TRUE(EqualSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                       reinterpret_cast<const TOKEN_USER*>(own_user.data())->User.Sid));

  // No shell: no window, or one that is gone.
  DestroyWindow(window);
  for (HWND none : {static_cast<HWND>(nullptr), window}) {
    error = 0;
    EXPECT_FALSE(ShellUserToken(none, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
  }
}

// Through the session's shell window: the program runs in the given folder.
// Where the session has no shell (Wine starts none), a window of this
// process is made the shell for the test, and the process's own token is the
// shell's.
TEST(StartWithShellToken, StartsTheProgramInTheFolderWithTheShellsToken) {
  HWND own_shell = nullptr;
  if (GetShellWindow() == nullptr) {
    DWORD error = 0;
    ASSERT_FALSE(StartWithShellToken(SystemLibraryPath(L"cmd.exe"), L"cmd.exe /d /c exit",
                                     std::wstring(), SW_HIDE, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
    own_shell = CreateWindowExW(0, L"STATIC", L"shell", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(own_shell, nullptr);
    ASSERT_TRUE(SetShellWindow(own_shell));
  }
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder =
      std::wstring(temp) + L"zmbr-shell-start-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring marker = folder + L"\\started.txt";
  DWORD error = 0;
  const bool started =
      StartWithShellToken(SystemLibraryPath(L"cmd.exe"), L"cmd.exe /d /c echo started>started.txt",
                          folder, SW_HIDE, error);
  EXPECT_TRUE(started) << "error " << error;
  for (int i = 0;
       started && i < 200 && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  EXPECT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  // The interpreter may still hold the file for a moment.
  for (int i = 0; i < 50 && !DeleteFileW(marker.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND;
       ++i)
    Sleep(100);
  RemoveDirectoryW(folder.c_str());
  if (own_shell)
    DestroyWindow(own_shell);
}

}  // namespace
}  // namespace zmbr

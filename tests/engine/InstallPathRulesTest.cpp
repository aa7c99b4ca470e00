// The rules for the folder the user proposes: how a typed path is cleaned up,
// which characters it may not hold, how much room its drive has, and how
// sizes are written for the user.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>

#include "common/TextConversion.h"
#include "engine/InstallPathRules.h"

namespace zmbr {
namespace {

TEST(InstallPathRules, NormalisingCleansSlashesRunsAndTheTrailingBackslash) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:/Games//Zembra\\\\\\zmbr\\", L"C:\\Games\\Zembra\\zmbr"},
      {L"C:\\", L"C:\\"},
      {L"C:\\\\", L"C:\\"},
      {L"D:\\Zembra", L"D:\\Zembra"},
      {L"\\\\server\\share\\", L"\\server\\share"},
      {L"", L""},
  };
  for (const auto& [typed, clean] : cases) {
    std::wstring path = typed;
    NormaliseInstallPath(path);
    EXPECT_EQ(path, clean) << WideToUtf8(typed);
  }
}

TEST(InstallPathRules, IllegalCharactersCountFromTheFourthOn) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\Games\\a?b", true}, {L"C:\\Games\\Zembra", false},
      {L"C:\\a:b", true},        {L"C:\\", false},
      {L"C:?", false},           {L"C:\\a|", true},
      {L"C:\\\"x\"", true},      {L"C:\\<>", true},
      {L"C:\\*", true},
  };
  for (const auto& [path, illegal] : cases)
    EXPECT_EQ(ContainsIllegalPathChar(path), illegal) << WideToUtf8(path);
}

TEST(InstallPathRules, SizesAreWrittenInPowersOf1024) {
  const std::pair<ULONGLONG, const wchar_t*> cases[] = {
      {kRequiredInstallSize, L"210.00MB"},
      {0, L"0B"},
      {1023, L"1023B"},
      {1024, L"1.00KB"},
      {1024 * 1024 - 1, L"1024.00KB"},
      {1536ull * 1024 * 1024, L"1.50GB"},
      {3ull << 40, L"3.00TB"},
      {1ull << 50, L"1125899906842624B"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST(InstallPathRules, FreeSpaceIsMeasuredOnDrivesOnly) {
  ULONGLONG bytes = 12345;
  EXPECT_FALSE(GetFreeDiskSpace(L"\\server\\share", bytes));
  EXPECT_FALSE(GetFreeDiskSpace(L"C", bytes));
  EXPECT_FALSE(GetFreeDiskSpace(L"", bytes));
  EXPECT_EQ(bytes, 12345u);
  // A folder that does not exist yet is measured on its volume.
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring missing = std::wstring(windows) + L"\\没有这个文件夹\\zmbr";
  ASSERT_TRUE(GetFreeDiskSpace(missing, bytes));
  ULARGE_INTEGER available = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(std::wstring(windows).substr(0, 3).c_str(), &available, nullptr,
                                  nullptr));
  // Other programs may write meanwhile: the same volume, give or take.
  EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(available.QuadPart),
              64.0 * 1024 * 1024);
  EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace zmbr

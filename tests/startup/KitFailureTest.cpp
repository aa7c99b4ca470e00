// The interactive road when the window kit cannot start: the system's error
// box, then the end with exit code 0. The kit fails for real here, on an
// image decoder it does not have.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "settings/InstallationConfigure.h"
#include "startup/ZMBRClientInstaller.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

using namespace std::chrono_literals;

// Controls of the system message box.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = 0x440;

TEST(KitFailureTest, AKitThatCannotStartShowsItsErrorAndEndsWithZero) {
  std::wstring text;
  bool error_icon = false, found = false;
  std::thread presser([&] {
    HWND box = test::WaitForProcessWindow(GetCurrentProcessId(), L"错误", L"#32770", 20s);
    if (!box)
      return;
    found = true;
    wchar_t shown[256] = {};
    GetDlgItemTextW(box, kBoxTextId, shown, 256);
    text = shown;
    const auto icon =
        reinterpret_cast<HICON>(SendDlgItemMessageW(box, kBoxIconId, STM_GETICON, 0, 0));
    error_icon = icon && icon == LoadIconW(nullptr, IDI_ERROR);
    test::PressMessageBoxButton(box, IDOK);
  });
  InstallationConfigure configuration;
  const int exit_code =
      RunInteractiveRoad(GetModuleHandleW(nullptr), L"imgdecoder-none", configuration, {});
  presser.join();
  ASSERT_TRUE(found) << "no error box";
  EXPECT_EQ(text, L"无法正常初使化SOUI");
  EXPECT_TRUE(error_icon);
  EXPECT_EQ(exit_code, 0);
}

}  // namespace
}  // namespace zmbr

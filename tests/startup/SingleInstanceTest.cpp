// Runs real installer processes side by side to check that only one of them
// installs.
#include "startup/SingleInstance.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

using test::ChildProcess;

constexpr DWORD kExitAnotherInstallerRuns = static_cast<DWORD>(-1);
const std::wstring kReminderCaption = L"安装提醒";

std::wstring InstallerPath() {
  return test::ProgramFolder() + L"ZMBRClientInstaller.exe";
}

// Ends an installer that shows only system boxes (and, once the window kit is
// in, its main window) by answering every box it shows.
void CloseInstaller(ChildProcess& installer) {
  DWORD exit_code = 0;
  test::WaitUntil([&] {
    for (HWND box : test::FindProcessWindows(installer.id(), {}, L"#32770"))
      test::PressMessageBoxButton(box, IDOK);
    return !installer.IsRunning();
  });
  installer.Kill();
  installer.WaitForExit(exit_code);
}

// The first installer is up (it holds the mutex and shows a window that is
// not the installer's main window, as a silent installer or one whose window
// is not created yet). A second one, silent or not, shows the reminder box and
// ends with -1; once the first has ended, a new one starts normally.
TEST(SingleInstance, SecondInstallerShowsReminderAndEnds) {
  ChildProcess first = ChildProcess::Start(InstallerPath(), L"");
  ASSERT_TRUE(first.started());
  ASSERT_NE(test::WaitForProcessWindow(first.id()), nullptr) << "first installer shows nothing";
  ASSERT_TRUE(test::FindProcessWindows(first.id(), kInstallerWindowTitle).empty());

  for (const wchar_t* arguments : {L"/s", L""}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(arguments)));
    ChildProcess second = ChildProcess::Start(InstallerPath(), arguments);
    ASSERT_TRUE(second.started());
    HWND reminder = test::WaitForProcessWindow(second.id(), kReminderCaption, L"#32770");
    ASSERT_NE(reminder, nullptr) << "no reminder box";
    EXPECT_TRUE(second.IsRunning()) << "the second must wait for the box to be closed";
    test::PressMessageBoxButton(reminder, IDOK);
    DWORD exit_code = 0;
    ASSERT_TRUE(second.WaitForExit(exit_code));
    EXPECT_EQ(exit_code, kExitAnotherInstallerRuns);
    EXPECT_TRUE(first.IsRunning());
  }

  CloseInstaller(first);

  ChildProcess next = ChildProcess::Start(InstallerPath(), L"");
  ASSERT_TRUE(next.started());
  HWND window = test::WaitForProcessWindow(next.id());
  ASSERT_NE(window, nullptr);
  EXPECT_NE(test::WindowTitle(window), kReminderCaption);
  CloseInstaller(next);
}

// When the first installer has its main window, the second brings it back
// from the task bar and to the front, and shows nothing itself. Here this test
// process plays the first installer: it owns the mutex and the window.
TEST(SingleInstance, SecondInstallerRestoresFirstWindow) {
  ASSERT_TRUE(CheckSingleInstance());
  HWND window = CreateWindowExW(0, L"STATIC", kInstallerWindowTitle, WS_OVERLAPPEDWINDOW, 10, 10,
                                300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWMINIMIZED);
  ASSERT_TRUE(test::WaitUntil([&] { return IsIconic(window) != FALSE; }));

  ChildProcess second = ChildProcess::Start(InstallerPath(), L"");
  ASSERT_TRUE(second.started());
  DWORD exit_code = 0;
  bool showed_box = false;
  ASSERT_TRUE(test::WaitUntil([&] {
    for (HWND box : test::FindProcessWindows(second.id(), {}, L"#32770")) {
      showed_box = true;
      test::PressMessageBoxButton(box, IDOK);
    }
    return !second.IsRunning();
  }));
  ASSERT_TRUE(second.WaitForExit(exit_code));
  EXPECT_EQ(exit_code, kExitAnotherInstallerRuns);
  EXPECT_FALSE(showed_box);
  EXPECT_TRUE(test::WaitUntil([&] { return !IsIconic(window) && IsWindowVisible(window); }));
  DestroyWindow(window);
}

}  // namespace
}  // namespace zmbr

// The real installer run as a user runs it: its window is shown, "快速安装"
// and then "立即体验" are clicked with mouse messages posted to it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

using testing::ElementsAre;

// Centres of the buttons in the window's client area (the layout's places:
// 848 x 448, pages from y 72 on).
constexpr POINT kQuickInstallButton = {424, 282};
constexpr POINT kExperienceNowButton = {424, 250};

// Sent, not posted: each returns once the window has handled it, so that a
// later click never lands between a handled click and what that click posted
// itself (the close request of "立即体验"). A send that times out may never
// be handled: a window still busy with its first drawing (a minute on a slow
// emulated machine) is waited for. False when a message was not handled.
bool ClickAt(HWND window, POINT at) {
  const LPARAM where = MAKELPARAM(at.x, at.y);
  bool handled = true;
  for (auto [message, keys] : {std::pair<UINT, WPARAM>{WM_MOUSEMOVE, 0},
                               {WM_LBUTTONDOWN, MK_LBUTTON},
                               {WM_LBUTTONUP, 0}}) {
    DWORD_PTR result = 0;
    handled = SendMessageTimeoutW(window, message, keys, where, SMTO_NORMAL, 60000, &result) != 0 &&
              handled;
  }
  return handled;
}

struct KillOnExit {
  test::ChildProcess& process;
  ~KillOnExit() { process.Kill(); }
};

class InteractiveInstallation : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
  }
  void TearDown() override { RemoveInstallations(folders_); }

  const std::wstring folder_ = L"C:\\zmbr-window";
  std::vector<std::wstring> folders_{kDefaultFolder, folder_};
  EventListener events_;
};

TEST_F(InteractiveInstallation, QuickInstallThenExperienceNow) {
  // An old auto-start entry, which the unticked choice removes.
  ASSERT_TRUE(WriteMachineString(kRunKey, kRunValue, L"\"C:\\old\\talvin.exe\""));
  test::ChildProcess installer =
      test::ChildProcess::Start(InstallerPath(), L"-path=" + folder_ + L" -autoboot=false");
  ASSERT_TRUE(installer.started());
  KillOnExit kill{installer};
  HWND window = test::WaitForProcessWindow(installer.id(), kInstallerWindowTitle);
  ASSERT_NE(window, nullptr) << "no installer window";
  RECT client = {};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 848);
  EXPECT_EQ(client.bottom, 448);

  // Shown is not yet laid out: a click that comes before the window's first
  // layout finds no button (seen on a slow emulated machine). A user sees
  // the button first; the test waits until the window waits for input.
  ASSERT_EQ(WaitForInputIdle(installer.handle(), 60000), 0u);
  ASSERT_TRUE(ClickAt(window, kQuickInstallButton));
  // The completion page's button answers only once the installation is done;
  // before that the same place is empty.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        if (IsWindow(window))
          ClickAt(window, kExperienceNowButton);
        return !installer.IsRunning();
      },
      180s))
      << "the installer did not end";
  DWORD exit_code = 0;
  ASSERT_TRUE(installer.WaitForExit(exit_code));
  EXPECT_EQ(exit_code, 1u);

  ExpectCompleteInstallation(folder_, ZMBR_E2E_PAYLOAD_DIR);
  EXPECT_FALSE(ReadMachineString(kRunKey, kRunValue).has_value());
  std::vector<std::wstring> clients;
  ASSERT_TRUE(test::WaitUntil([&] {
    clients = RunningClientImages();
    return !clients.empty();
  })) << "the client was not started";
  EXPECT_THAT(clients, ElementsAre(folder_ + L"\\" + kClientExecutable));
  EndRunningClients();

  const auto events = events_.Drain();
  ASSERT_THAT(EventNames(events), ElementsAre("install_pac_open_success", "install_success"));
  EXPECT_EQ(events[0]["x_source"].asString(), "normal");
  EXPECT_EQ(events[1]["x_source"].asString(), "normal");
}

}  // namespace
}  // namespace zmbr::e2e

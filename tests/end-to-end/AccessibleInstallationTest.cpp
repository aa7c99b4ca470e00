// The real installer and uninstaller used as a screen reader's user uses
// them: from another process, through the system's oleacc client side
// (AccessibleObjectFromWindow, AccessibleChildren, the properties of each
// child, accDoDefaultAction) and an out-of-context WinEvent listener. No
// mouse message is sent: every step is a default action or a key.
#include <windows.h>
#include <oleacc.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopedCom.h"
#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/AccessibleReader.h"

namespace zmbr::e2e {
namespace {

using test::AccessibleClient;
using test::AccessibleItem;
using test::WinEventRecorder;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using testing::Pair;

// Ends the processes of the kit's windows that a failed test leaves (the
// uninstaller's private copy is no child of the test): a Wine process that
// outlives its test holds CTest's output until the time limit.
struct EndKitWindowsOnExit {
  ~EndKitWindowsOnExit() {
    for (HWND window : test::FindWindowsOfClass(L"SOUIHOST")) {
      DWORD process_id = 0;
      GetWindowThreadProcessId(window, &process_id);
      ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
      if (process) {
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 10000);
      }
    }
  }
};

// Role and name of each child, in order.
std::vector<std::pair<LONG, std::wstring>> RolesAndNames(const std::vector<AccessibleItem>& items) {
  std::vector<std::pair<LONG, std::wstring>> seen;
  for (const AccessibleItem& item : items)
    seen.emplace_back(item.role, item.name);
  return seen;
}

std::string Describe(const std::vector<AccessibleItem>& items) {
  std::string text;
  for (const AccessibleItem& item : items)
    text += "[" + test::RoleName(item.role) + " " + WideToUtf8(item.name) + "] ";
  return text;
}

// Each child lies inside the window and has a size.
void ExpectInside(HWND window, const std::vector<AccessibleItem>& items) {
  RECT area = {};
  GetWindowRect(window, &area);
  for (const AccessibleItem& item : items) {
    RECT inside = {};
    EXPECT_TRUE(IntersectRect(&inside, &item.location, &area) && EqualRect(&inside, &item.location))
        << WideToUtf8(item.name) << " at " << item.location.left << "," << item.location.top;
  }
}

std::optional<AccessibleItem> Named(const std::vector<AccessibleItem>& items,
                                    const std::wstring& name) {
  for (const AccessibleItem& item : items)
    if (item.name == name)
      return item;
  return std::nullopt;
}

// A visible kit window of any process with this title.
HWND WaitForKitWindow(const std::wstring& title) {
  HWND found = nullptr;
  test::WaitUntil(
      [&] {
        for (HWND window : test::FindWindowsOfClass(L"SOUIHOST"))
          if (test::WindowTitle(window) == title)
            found = window;
        return found != nullptr;
      },
      60s);
  return found;
}

// The children once `ready` holds for them (a page change or an animation
// may still be on its way).
template <class Ready>
std::vector<AccessibleItem> ChildrenWhen(const AccessibleClient& client, Ready ready) {
  std::vector<AccessibleItem> items;
  test::WaitUntil(
      [&] {
        items = client.Children();
        return ready(items);
      },
      60s);
  return items;
}

class AccessibleInstallation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.Succeeded());
    RemoveInstallations(folders_);
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
  }
  void TearDown() override { RemoveInstallations(folders_); }

  // A screen reader's thread is a COM apartment: the client object comes
  // from the installer's process as a proxy.
  ScopedComInitializer com_;
  const std::wstring folder_ = L"C:\\zmbr-spoken";
  std::vector<std::wstring> folders_{kDefaultFolder, folder_};
  EventListener events_;
};

TEST_F(AccessibleInstallation, InstallerPagesAcrossProcesses) {
  // An old auto-start entry, which the ticked choice replaces.
  ASSERT_TRUE(WriteMachineString(kRunKey, kRunValue, L"\"C:\\old\\talvin.exe\""));
  test::ChildProcess installer =
      test::ChildProcess::Start(InstallerPath(), L"-path=" + folder_ + L" -autoboot=false");
  ASSERT_TRUE(installer.started());
  KillOnExit kill{installer};
  HWND window = test::WaitForProcessWindow(installer.id(), kInstallerWindowTitle);
  ASSERT_NE(window, nullptr) << "no installer window";
  ASSERT_EQ(WaitForInputIdle(installer.handle(), 60000), 0u);
  WinEventRecorder recorder(installer.id());
  ASSERT_TRUE(recorder.ok());

  HRESULT result = S_OK;
  std::optional<AccessibleClient> client = AccessibleClient::FromWindow(window, &result);
  ASSERT_TRUE(client.has_value()) << "AccessibleObjectFromWindow: " << std::hex << result;
  EXPECT_EQ(client->Self().name, kInstallerWindowTitle);
  EXPECT_EQ(client->Self().role, ROLE_SYSTEM_CLIENT);
  std::vector<AccessibleItem> items =
      ChildrenWhen(*client, [](const auto& seen) { return seen.size() >= 8; });
  ASSERT_EQ(items.size(), 8u) << Describe(items);
  EXPECT_THAT(
      RolesAndNames(items),
      ElementsAre(Pair(ROLE_SYSTEM_STATICTEXT, L"v"), Pair(ROLE_SYSTEM_STATICTEXT, Not(IsEmpty())),
                  Pair(ROLE_SYSTEM_PUSHBUTTON, L"最小化"), Pair(ROLE_SYSTEM_PUSHBUTTON, L"关闭"),
                  Pair(ROLE_SYSTEM_PUSHBUTTON, L"快速安装"),
                  Pair(ROLE_SYSTEM_CHECKBUTTON, L"已阅读并同意"),
                  Pair(ROLE_SYSTEM_LINK, L"许可协议"), Pair(ROLE_SYSTEM_PUSHBUTTON, L"自定义安装")))
      << Describe(items);
  ExpectInside(window, items);
  const AccessibleItem quick = *Named(items, L"快速安装");
  // The layout's place of the button (848 x 448 at 100 %) lies in its location.
  POINT centre = {424, 282};
  ClientToScreen(window, &centre);
  EXPECT_TRUE(PtInRect(&quick.location, centre));
  EXPECT_EQ(client->HitTest(centre), std::optional<LONG>(quick.id));
  EXPECT_TRUE(Named(items, L"已阅读并同意")->Has(STATE_SYSTEM_CHECKED));

  // Tab: a focus event names the focused control.
  PostMessageW(window, WM_KEYDOWN, VK_TAB, 1);
  PostMessageW(window, WM_KEYUP, VK_TAB, 1 | (3u << 30));
  std::optional<LONG> focused;
  ASSERT_TRUE(test::WaitUntil([&] {
    for (const auto& event : recorder.events)
      if (event.event == EVENT_OBJECT_FOCUS && event.window == window)
        focused = event.child;
    return focused.has_value();
  })) << "no focus event";
  EXPECT_EQ(client->Item(*focused).name, L"已阅读并同意");
  EXPECT_TRUE(client->Item(*focused).Has(STATE_SYSTEM_FOCUSED));
  EXPECT_EQ(client->Focus(), focused);

  // "快速安装" by its default action alone; the progress rises to 100.
  ASSERT_EQ(client->DoDefaultAction(quick.id), S_OK);
  std::optional<AccessibleItem> bar;
  std::vector<int> values;
  items = ChildrenWhen(*client, [&](const auto& seen) {
    bar = Named(seen, L"安装进度");
    if (bar && (values.empty() || _wtoi(bar->value.c_str()) != values.back()))
      values.push_back(_wtoi(bar->value.c_str()));
    return Named(seen, L"立即体验").has_value();
  });
  ASSERT_TRUE(Named(items, L"立即体验").has_value()) << Describe(items);
  // A quick installation's page can pass between two reads: its bar is the
  // control that the page's show events named (a hidden control's id still
  // answers).
  std::optional<LONG> bar_id;
  for (const auto& event : recorder.events)
    if (!bar_id && event.event == EVENT_OBJECT_SHOW && event.window == window &&
        event.child != CHILDID_SELF && client->Item(event.child).name == L"安装进度")
      bar_id = event.child;
  ASSERT_TRUE(bar_id.has_value()) << "the installing page was never shown";
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(client->Item(*bar_id).value, L"100%");
  EXPECT_GE(recorder.Count(EVENT_OBJECT_VALUECHANGE, window, *bar_id), 1u);

  // The completion page: its check box through its default action.
  EXPECT_THAT(RolesAndNames(items), IsSupersetOf({Pair(ROLE_SYSTEM_STATICTEXT, L"安装完成"),
                                                  Pair(ROLE_SYSTEM_PUSHBUTTON, L"立即体验"),
                                                  Pair(ROLE_SYSTEM_CHECKBUTTON, L"开机自动启动")}));
  ExpectInside(window, items);
  const AccessibleItem check = *Named(items, L"开机自动启动");
  EXPECT_FALSE(check.Has(STATE_SYSTEM_CHECKED));
  EXPECT_EQ(check.action, L"选中");
  recorder.events.clear();
  ASSERT_EQ(client->DoDefaultAction(check.id), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return client->Item(check.id).Has(STATE_SYSTEM_CHECKED); }));
  EXPECT_TRUE(test::WaitUntil(
      [&] { return recorder.Count(EVENT_OBJECT_STATECHANGE, window, check.id) == 1; }));

  // "立即体验" starts the client and closes the window.
  ASSERT_EQ(client->DoDefaultAction(Named(items, L"立即体验")->id), S_OK);
  // The proxy is let go once the installer has ended: a release that
  // reaches a process while it shuts COM down was seen to leave that process
  // hanging under Wine.
  DWORD exit_code = 0;
  ASSERT_TRUE(installer.WaitForExit(exit_code, 60s));
  client.reset();
  EXPECT_EQ(exit_code, 1u);
  ExpectCompleteInstallation(folder_, ZMBR_E2E_PAYLOAD_DIR);
  const std::optional<std::wstring> run = ReadMachineString(kRunKey, kRunValue);
  ASSERT_TRUE(run.has_value()) << "the ticked auto-start was not applied";
  EXPECT_NE(run->find(folder_), std::wstring::npos);
  EXPECT_TRUE(test::WaitUntil([] { return !RunningClientImages().empty(); }));
  EndRunningClients();
}

// The uninstaller's question (the installer's message box) and its window,
// answered by default actions: once complete, and once with a payload file
// held open by another program, which ends "卸载未完成". With the shipped
// payload the removing page passes too quickly to be read from outside; the
// uninstaller window's own test holds it, and the removal of a large
// installation is read from outside in the uninstallation tests.
TEST_F(AccessibleInstallation, UninstallerAcrossProcesses) {
  const struct {
    bool hold_a_file;
    const wchar_t* done_text;
    const wchar_t* note;
    DWORD exit_code;
  } cases[] = {
      {false, L"卸载完成", L"感谢您使用Zembra加速器", 0},
      {true, L"卸载未完成", L"部分文件正在使用，请关闭相关程序后重试。", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold_a_file ? "a file held open" : "nothing held");
    RemoveInstallations(folders_);
    const InstallerRun install = RunInstaller(InstallerPath(), L"/s");
    ASSERT_TRUE(install.ended);
    ASSERT_EQ(install.exit_code, 0u);
    ScopedHandle held;
    if (c.hold_a_file) {
      held.Reset(CreateFileW((std::wstring(kDefaultFolder) + L"\\readme.txt").c_str(), GENERIC_READ,
                             0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    test::ChildProcess uninstaller =
        test::ChildProcess::Start(std::wstring(kDefaultFolder) + L"\\Uninstall.exe", L"");
    ASSERT_TRUE(uninstaller.started());
    KillOnExit kill{uninstaller};
    EndKitWindowsOnExit end_windows;
    // The question comes from the uninstaller's private copy: any process.
    WinEventRecorder recorder(0);
    ASSERT_TRUE(recorder.ok());
    HWND box = WaitForKitWindow(L"qpmessagebox");
    ASSERT_NE(box, nullptr) << "no question";
    std::optional<AccessibleClient> box_client = AccessibleClient::FromWindow(box);
    ASSERT_TRUE(box_client.has_value());
    EXPECT_EQ(box_client->Self().role, ROLE_SYSTEM_DIALOG);
    EXPECT_EQ(box_client->Self().name, L"提示");
    std::vector<AccessibleItem> items = ChildrenWhen(
        *box_client, [](const auto& seen) { return Named(seen, L"警告").has_value(); });
    EXPECT_THAT(
        RolesAndNames(items),
        ElementsAre(Pair(ROLE_SYSTEM_STATICTEXT, L"确定要卸载Zembra加速器吗？"),
                    Pair(ROLE_SYSTEM_PUSHBUTTON, L"确定"), Pair(ROLE_SYSTEM_PUSHBUTTON, L"取消"),
                    Pair(ROLE_SYSTEM_CHECKBUTTON, L"同时删除用户配置"),
                    Pair(ROLE_SYSTEM_PUSHBUTTON, L"关闭"), Pair(ROLE_SYSTEM_GRAPHIC, L"警告")))
        << Describe(items);
    ExpectInside(box, items);
    bool dialog_started = false;
    for (const auto& event : recorder.events)
      dialog_started =
          dialog_started || (event.event == EVENT_SYSTEM_DIALOGSTART && event.window == box);
    EXPECT_TRUE(dialog_started);
    ASSERT_EQ(box_client->DoDefaultAction(Named(items, L"确定")->id), S_OK);
    box_client.reset();

    HWND window = WaitForKitWindow(L"卸载Zembra加速器");
    ASSERT_NE(window, nullptr) << "no uninstaller window";
    std::optional<AccessibleClient> client = AccessibleClient::FromWindow(window);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->Self().name, L"卸载Zembra加速器");
    items =
        ChildrenWhen(*client, [](const auto& seen) { return Named(seen, L"完成").has_value(); });
    EXPECT_THAT(RolesAndNames(items), ElementsAre(Pair(ROLE_SYSTEM_PUSHBUTTON, L"关闭"),
                                                  Pair(ROLE_SYSTEM_STATICTEXT, c.done_text),
                                                  Pair(ROLE_SYSTEM_STATICTEXT, c.note),
                                                  Pair(ROLE_SYSTEM_PUSHBUTTON, L"完成")))
        << Describe(items);
    ExpectInside(window, items);
    EXPECT_FALSE(Named(items, L"关闭")->Has(STATE_SYSTEM_UNAVAILABLE));
    // The window is the private copy's, which ends after the original.
    DWORD copy_id = 0;
    GetWindowThreadProcessId(window, &copy_id);
    ScopedHandle copy(OpenProcess(SYNCHRONIZE, FALSE, copy_id));
    ASSERT_TRUE(copy);
    ASSERT_EQ(client->DoDefaultAction(Named(items, L"完成")->id), S_OK);
    // Let go once the copy has ended (see the installer's test).
    DWORD exit_code = 99;
    ASSERT_TRUE(uninstaller.WaitForExit(exit_code, 60s));
    EXPECT_EQ(WaitForSingleObject(copy.Get(), 60000), WAIT_OBJECT_0);
    client.reset();
    EXPECT_EQ(exit_code, c.exit_code);
    if (!c.hold_a_file)
      ExpectNothingRegistered();
  }
}

}  // namespace
}  // namespace zmbr::e2e

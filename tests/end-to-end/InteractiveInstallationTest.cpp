// The real installer run as a user runs it: its window is shown, "快速安装"
// and then "立即体验" are clicked with mouse messages posted to it; its
// refusals are read and answered as a screen reader does.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopedCom.h"
#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/AccessibleReader.h"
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

std::optional<test::AccessibleItem> Named(const std::vector<test::AccessibleItem>& items,
                                          const std::wstring& name) {
  for (const test::AccessibleItem& item : items)
    if (item.name == name)
      return item;
  return std::nullopt;
}

// The children of `client` once one of them is called `name`.
std::vector<test::AccessibleItem> ChildrenWith(const test::AccessibleClient& client,
                                               const std::wstring& name) {
  std::vector<test::AccessibleItem> items;
  test::WaitUntil(
      [&] {
        items = client.Children();
        return Named(items, name).has_value();
      },
      60s);
  return items;
}

// Reads the box that the window shows next (its static texts: the caption,
// when it has one, then the text) and closes it with "确定". Empty without a
// box.
std::vector<std::wstring> AnswerTheBox(DWORD process_id, HWND window) {
  HWND box = nullptr;
  test::WaitUntil([&] {
    for (HWND shown : test::FindProcessWindows(process_id, {}, L"SOUIHOST"))
      if (shown != window)
        box = shown;
    return box != nullptr;
  });
  std::optional<test::AccessibleClient> box_client =
      box ? test::AccessibleClient::FromWindow(box) : std::nullopt;
  if (!box_client)
    return {};
  const std::vector<test::AccessibleItem> items = ChildrenWith(*box_client, L"确定");
  const std::optional<test::AccessibleItem> ok = Named(items, L"确定");
  if (!ok || box_client->DoDefaultAction(ok->id) != S_OK)
    return {};
  test::WaitUntil([&] { return !IsWindow(box); });
  std::vector<std::wstring> texts;
  for (const test::AccessibleItem& item : items) {
    if (item.role == ROLE_SYSTEM_STATICTEXT)
      texts.push_back(item.name);
  }
  return texts;
}

// Presses "快速安装" and reads the box that answers: its text (the box has
// no caption), once it has been closed with "确定". Empty without a box.
std::wstring QuickInstallRefusal(DWORD process_id,
                                 HWND window,
                                 const test::AccessibleClient& client) {
  const std::optional<test::AccessibleItem> quick =
      Named(ChildrenWith(client, L"快速安装"), L"快速安装");
  if (!quick || client.DoDefaultAction(quick->id) != S_OK)
    return {};
  const std::vector<std::wstring> texts = AnswerTheBox(process_id, window);
  return texts.empty() ? std::wstring() : texts[0];
}

// Types `text` over the folder's text, as a user does: selects it all with
// the keys, then types the characters.
void TypeFolder(HWND window, const test::AccessibleClient& client, const std::wstring& text) {
  const std::optional<test::AccessibleItem> folder =
      Named(ChildrenWith(client, L"安装位置"), L"安装位置");
  ASSERT_TRUE(folder.has_value());
  ASSERT_EQ(client.Select(folder->id, SELFLAG_TAKEFOCUS), S_OK);
  // End, then Shift+Home: keys that type no character of their own.
  for (auto [message, key] : {std::pair<UINT, WPARAM>{WM_KEYDOWN, VK_END},
                              {WM_KEYUP, VK_END},
                              {WM_KEYDOWN, VK_SHIFT},
                              {WM_KEYDOWN, VK_HOME},
                              {WM_KEYUP, VK_HOME},
                              {WM_KEYUP, VK_SHIFT}})
    PostMessageW(window, message, key, message == WM_KEYUP ? 1 | (3u << 30) : 1);
  for (wchar_t c : text)
    PostMessageW(window, WM_CHAR, c, 1);
  ASSERT_TRUE(test::WaitUntil([&] { return client.Item(folder->id).value == text; }))
      << WideToUtf8(client.Item(folder->id).value);
}

// Presses "快速安装" and waits for the completion page ("立即体验").
void QuickInstallToCompletion(const test::AccessibleClient& client) {
  const std::optional<test::AccessibleItem> quick =
      Named(ChildrenWith(client, L"快速安装"), L"快速安装");
  ASSERT_TRUE(quick.has_value());
  ASSERT_EQ(client.DoDefaultAction(quick->id), S_OK);
  ASSERT_TRUE(Named(ChildrenWith(client, L"立即体验"), L"立即体验").has_value())
      << "the installation did not complete";
}

// Runs `program` with `arguments` through its window, as a user runs it:
// `use` works the window (its process, the window, its accessible tree) and
// makes it end; the window road ends with 1.
void RunWindow(const std::wstring& program,
               const std::wstring& arguments,
               const std::function<void(DWORD, HWND, const test::AccessibleClient&)>& use) {
  test::ChildProcess installer = test::ChildProcess::Start(program, arguments);
  ASSERT_TRUE(installer.started());
  KillOnExit kill{installer};
  HWND window = test::WaitForProcessWindow(installer.id(), kInstallerWindowTitle);
  ASSERT_NE(window, nullptr) << "no installer window";
  ASSERT_EQ(WaitForInputIdle(installer.handle(), 60000), 0u);
  std::optional<test::AccessibleClient> client = test::AccessibleClient::FromWindow(window);
  ASSERT_TRUE(client.has_value());
  use(installer.id(), window, *client);
  DWORD exit_code = 0;
  ASSERT_TRUE(installer.WaitForExit(exit_code, 60s));
  client.reset();
  EXPECT_EQ(exit_code, 1u);
}

// Folders that can never be made are refused in the window's own box before
// the installing page, with nothing written, and the window stays on its
// first page for another choice: a drive that does not exist, then a path
// that names a user's file; then a good folder installs.
TEST_F(InteractiveInstallation, FoldersThatCannotBeMadeAreRefusedBeforeAnythingStarts) {
  ScopedComInitializer com;
  ASSERT_TRUE(com.Succeeded());
  ASSERT_EQ(GetDriveTypeW(L"Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  const std::wstring games = L"C:\\Games", file = games + L"\\readme.txt";
  ASSERT_TRUE(test::WriteFileAndFolders(file, "a user's notes"));
  struct RemoveGames {
    std::wstring folder;
    ~RemoveGames() { test::ForceRemoveTree(folder); }
  } remove_games{games};
  const Snapshot before = TakeSnapshot({games, folder_});

  RunWindow(InstallerPath(), L"-path=Q:\\nowhere -autoboot=false",
            [&](DWORD process, HWND window, const test::AccessibleClient& client) {
              EXPECT_EQ(QuickInstallRefusal(process, window, client),
                        L"安装路径所在的磁盘不存在，请重新设置安装路径！");
              const std::optional<test::AccessibleItem> custom =
                  Named(ChildrenWith(client, L"自定义安装"), L"自定义安装");
              ASSERT_TRUE(custom.has_value());
              ASSERT_EQ(client.DoDefaultAction(custom->id), S_OK);
              ASSERT_NO_FATAL_FAILURE(TypeFolder(window, client, file));
              EXPECT_EQ(QuickInstallRefusal(process, window, client),
                        L"安装路径是一个已存在的文件，请重新设置安装路径！");
              // Still the first page, and nothing was written anywhere.
              EXPECT_FALSE(Named(client.Children(), L"安装进度").has_value());
              EXPECT_THAT(Differences(before, TakeSnapshot({games, folder_})), testing::IsEmpty());
              EXPECT_EQ(test::ReadFileBytes(file), "a user's notes");

              // Another choice installs.
              ASSERT_NO_FATAL_FAILURE(TypeFolder(window, client, folder_));
              ASSERT_NO_FATAL_FAILURE(QuickInstallToCompletion(client));
              ExpectCompleteInstallation(folder_, ZMBR_E2E_PAYLOAD_DIR);
              PostMessageW(window, WM_CLOSE, 0, 0);
            });
}

// A patch installer's first page: nothing to choose a folder with.
void ExpectNoFolderToChoose(const test::AccessibleClient& client) {
  ASSERT_TRUE(Named(ChildrenWith(client, L"快速安装"), L"快速安装").has_value());
  EXPECT_FALSE(Named(client.Children(), L"自定义安装").has_value());
  EXPECT_FALSE(Named(client.Children(), L"安装位置").has_value());
}

// The patch installer's window has no folder to choose. Over no
// installation its box says what to download instead, and nothing
// is written; over version 1 it updates the registered folder.
TEST_F(InteractiveInstallation, PatchUpdatesTheRegisteredFolderOrSaysWhatToDownload) {
  ScopedComInitializer com;
  ASSERT_TRUE(com.Succeeded());
  CreateUninstallRoot();
  const Snapshot before = TakeSnapshot({folder_, kDefaultFolder});
  RunWindow(InstallerPath(L"patch"), L"",
            [](DWORD process, HWND window, const test::AccessibleClient& client) {
              ExpectNoFolderToChoose(client);
              const std::optional<test::AccessibleItem> quick =
                  Named(ChildrenWith(client, L"快速安装"), L"快速安装");
              ASSERT_TRUE(quick.has_value());
              ASSERT_EQ(client.DoDefaultAction(quick->id), S_OK);
              EXPECT_THAT(AnswerTheBox(process, window),
                          ElementsAre(L"安装失败",
                                      L"此更新包不适用于本机已安装的版本，请下载完整安装包。"));
            });
  EXPECT_THAT(Differences(before, TakeSnapshot({folder_, kDefaultFolder})), testing::IsEmpty());

  const InstallerRun v1 = RunInstaller(InstallerPath(L"patch-v1"), L"/s -path=" + folder_);
  ASSERT_TRUE(v1.ended);
  ASSERT_EQ(v1.exit_code, 0u);
  RunWindow(InstallerPath(L"patch"), L"",
            [](DWORD, HWND window, const test::AccessibleClient& client) {
              ExpectNoFolderToChoose(client);
              ASSERT_NO_FATAL_FAILURE(QuickInstallToCompletion(client));
              PostMessageW(window, WM_CLOSE, 0, 0);
            });
  ExpectCompleteInstallation(folder_, ZMBR_E2E_PATCH_PAYLOAD_DIR);
  EXPECT_EQ(ReadMachineString(kUninstallKey, L"DisplayVersion"), L"7.20.1104.0");
}

}  // namespace
}  // namespace zmbr::e2e

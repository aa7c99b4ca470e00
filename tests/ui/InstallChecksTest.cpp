// The checks the window makes before an interactive installation that ask
// the user: the chosen folder and a running client. Questions are answered in
// the real skinned message box, through real mouse messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/TextConversion.h"
#include "engine/RunningClient.h"
#include "kit/SKit.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/KitTestEnvironment.h"
#include "tests/support/TestSupport.h"
#include "ui/InstallPathCheck.h"
#include "ui/RunningClientQuestion.h"

namespace zmbr {
namespace {

const test::KitTestEnvironment* const kKit = test::AddKitTestEnvironment();

using test::BoxAnswerer;

TEST(InstallPathCheck, CheckingAPathAsksOrRefusesWithItsBox) {
  test::TempFolder existing;
  const std::wstring fresh = existing / L"新文件夹";
  const std::wstring file = existing / L"readme.txt";
  ASSERT_TRUE(test::WriteFileBytes(file, "a user's file"));
  const std::wstring kNoDrive = L"安装路径所在的磁盘不存在，请重新设置安装路径！";
  const std::wstring kAFile = L"安装路径是一个已存在的文件，请重新设置安装路径！";
  const std::wstring kIllegalText =
      L"安装路径存在非法字符串，路径中不能包含以下字符\n:  *  ?  \"  <  >  |";
  struct Case {
    const char* what;
    std::wstring path;
    std::vector<int> answers;
    std::vector<std::wstring> boxes;
    bool accepted;
  };
  const Case cases[] = {
      {"empty", L"", {IDOK}, {L"安装路径为空，请设置安装路径！"}, false},
      {"201 characters",
       L"C:\\" + std::wstring(198, L'z'),
       {IDOK},
       {L"安装路径过长，请重新设置安装路径！"},
       false},
      {"200 characters", L"C:\\" + std::wstring(197, L'z'), {}, {}, true},
      {"existing, cancelled",
       existing.path(),
       {IDCANCEL},
       {L"安装路径已存在，是否覆盖原有内容！"},
       false},
      {"existing, box closed",
       existing.path(),
       {8},
       {L"安装路径已存在，是否覆盖原有内容！"},
       false},
      {"existing, accepted",
       existing.path(),
       {IDOK},
       {L"安装路径已存在，是否覆盖原有内容！"},
       true},
      // Refused before the question about an existing folder, which a drive
      // root always is.
      {"drive root",
       L"C:\\",
       {IDOK},
       {L"请选择一个具体的安装文件夹，不能直接安装到磁盘根目录或系统目录！"},
       false},
      {"relative",
       L"zmbr",
       {IDOK},
       {L"安装路径不完整，请选择一个具体的安装文件夹（例如 D:\\Games\\zmbr）！"},
       false},
      // Refused before the question: neither can ever hold the folder.
      {"a drive that does not exist", L"Q:\\nowhere", {IDOK}, {kNoDrive}, false},
      {"an existing file", file, {IDOK}, {kAFile}, false},
      {"below an existing file", file + L"\\zmbr", {IDOK}, {kAFile}, false},
      {"illegal character", fresh + L"?", {IDOK}, {kIllegalText}, false},
      {"new folder", fresh, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxAnswerer answerer(c.answers);
    EXPECT_EQ(CheckInstallPath(kKit->app(), nullptr, c.path), c.accepted);
    ASSERT_EQ(answerer.boxes.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i)
      EXPECT_EQ(answerer.boxes[i].text, c.boxes[i]) << WideToUtf8(answerer.boxes[i].text);
  }
}

// A window marked like the client's, with `value` as the mark's value.
class MarkedWindow {
 public:
  explicit MarkedWindow(bool own_handle)
      : window_(CreateWindowExW(0,
                                L"STATIC",
                                L"marked",
                                WS_POPUP,
                                0,
                                0,
                                10,
                                10,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr)) {
    SetPropW(window_, kRunningClientProperty,
             own_handle ? window_ : reinterpret_cast<HANDLE>(0x1234));
  }
  ~MarkedWindow() {
    RemovePropW(window_, kRunningClientProperty);
    DestroyWindow(window_);
  }
  MarkedWindow(const MarkedWindow&) = delete;
  MarkedWindow& operator=(const MarkedWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

TEST(RunningClient, OnlyAWindowMarkedWithItsOwnHandleIsTheClient) {
  EXPECT_EQ(FindRunningClientWindow(), nullptr);
  {
    MarkedWindow other_value(false);
    EXPECT_EQ(FindRunningClientWindow(), nullptr);
    BoxAnswerer answerer;
    EXPECT_TRUE(CloseRunningClient(kKit->app(), nullptr, test::ProgramFolder()));
    EXPECT_TRUE(answerer.boxes.empty());
  }
  MarkedWindow marked(true);
  EXPECT_EQ(FindRunningClientWindow(), marked.get());
  // Marked, but this program is not the folder's client: neither asked about
  // nor ended.
  BoxAnswerer answerer({IDOK});
  EXPECT_EQ(FindRunningClientWindow(test::ProgramFolder() + L"talvin.exe"), nullptr);
  EXPECT_TRUE(CloseRunningClient(kKit->app(), nullptr, test::ProgramFolder()));
  EXPECT_TRUE(answerer.boxes.empty());
}

// A program of another image that carries the client's mark (here the
// sample client under another name, in another folder) is not the
// installation's client: the installer neither asks about it nor ends it,
// even when told to end it by its window.
TEST(RunningClient, AnotherImageWithTheMarkIsNotEnded) {
  test::TempFolder elsewhere;
  const std::wstring impostor = elsewhere / L"impostor.exe";
  ASSERT_TRUE(CopyFileW((test::ProgramFolder() + L"talvin.exe").c_str(), impostor.c_str(), TRUE));
  auto other = test::ChildProcess::Start(impostor, L"-e=4");
  ASSERT_TRUE(other.started());
  HWND window = test::WaitForProcessWindow(other.id(), L"Zembra加速器");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindRunningClientWindow(), window);

  const std::wstring client = test::ProgramFolder() + L"talvin.exe";
  EXPECT_EQ(FindRunningClientWindow(client), nullptr);
  {
    BoxAnswerer answerer({IDOK});
    EXPECT_TRUE(CloseRunningClient(kKit->app(), nullptr, test::ProgramFolder()));
    EXPECT_TRUE(answerer.boxes.empty());
  }
  EndClientProcess(window, client);
  EXPECT_EQ(WaitForSingleObject(other.handle(), 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a process of another image was ended";
  // Its own image is ended.
  EndClientProcess(window, impostor);
  DWORD exit_code = 1;
  ASSERT_TRUE(other.WaitForExit(exit_code));
  EXPECT_EQ(exit_code, 0u);
}

TEST(RunningClient, TheRealClientIsEndedOnlyWhenTheUserAgrees) {
  const std::wstring question = L"检测到Zembra加速器正在运行，\n是否关闭程序继续安装？";
  auto client = test::ChildProcess::Start(test::ProgramFolder() + L"talvin.exe", L"-e=4");
  ASSERT_TRUE(client.started());
  HWND window = test::WaitForProcessWindow(client.id(), L"Zembra加速器");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindRunningClientWindow(), window);

  for (int answer : {IDCANCEL, 8}) {
    BoxAnswerer answerer({answer});
    EXPECT_FALSE(CloseRunningClient(kKit->app(), nullptr, test::ProgramFolder())) << answer;
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, question);
    EXPECT_TRUE(client.IsRunning());
  }
  BoxAnswerer answerer({IDOK});
  EXPECT_TRUE(CloseRunningClient(kKit->app(), nullptr, test::ProgramFolder()));
  // Gone by the time the installation may go on: its files are closed.
  EXPECT_EQ(WaitForSingleObject(client.handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
      << "returned while the client was still there";
  DWORD exit_code = 1;
  ASSERT_TRUE(client.WaitForExit(exit_code));
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(FindRunningClientWindow(), nullptr);
}

}  // namespace
}  // namespace zmbr

// Runs real installer processes side by side to check that only one of them
// installs.
#include "startup/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/support/EngineTestSupport.h"
#include "tests/support/WorkerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

using test::ChildProcess;
using namespace std::chrono_literals;

constexpr DWORD kExitAnotherInstallerRuns = static_cast<DWORD>(-1);
const std::wstring kReminderCaption = L"安装提醒";

std::wstring InstallerPath() {
  return test::ProgramFolder() + L"ZMBRClientInstaller.exe";
}

bool SingleInstanceMutexExists() {
  ScopedHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kSingleInstanceMutexName));
  return mutex.IsValid();
}

// Ends an installer, whatever it shows, if the test stops early too.
struct KillOnExit {
  ChildProcess& process;
  ~KillOnExit() { process.Kill(); }
};

// The installers taken in end with this object, and also when the test
// program itself is ended before its destructors run (its time limit): a
// held installer left behind keeps the mutex, and every later test's
// installer would see another one running.
class EndedWithTheTest {
 public:
  EndedWithTheTest() : job_(CreateJobObjectW(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ok_ = job_ && SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits,
                                          sizeof(limits));
  }
  [[nodiscard]] bool Take(const ChildProcess& process) {
    return ok_ && AssignProcessToJobObject(job_.Get(), process.handle());
  }

 private:
  ScopedHandle job_;
  bool ok_ = false;
};

// The first installer installs silently: it holds the mutex and has no
// window. It is held still as soon as it holds the mutex, so that "while it
// installs" does not depend on its speed. A second installer, silent or not,
// shows the reminder box and ends with -1; once the first has ended, a new
// one starts normally and shows its window.
TEST(SingleInstance, SecondInstallerShowsReminderWhileTheFirstHasNoWindow) {
  test::TempFolder scratch;
  EndedWithTheTest installers;
  ChildProcess first =
      ChildProcess::Start(InstallerPath(), L"/s \"-path=" + (scratch / L"zmbr") + L"\"");
  ASSERT_TRUE(first.started());
  KillOnExit kill_first{first};
  ASSERT_TRUE(installers.Take(first)) << GetLastError();
  // Polled without pause: the small payload installs in well under a second.
  while (!SingleInstanceMutexExists() && first.IsRunning())
    Sleep(1);
  std::unique_ptr<test::SuspendedProcess> paused =
      std::make_unique<test::SuspendedProcess>(first.id());
  ASSERT_TRUE(paused->ok() && first.IsRunning() && SingleInstanceMutexExists())
      << "the first installer ended before it could be caught";
  ASSERT_TRUE(test::FindProcessWindows(first.id()).empty());
  // Whatever the second waits for, it does not wait 5 s without a reason: a
  // held thread of the first may keep something it needs (the first's
  // threads were caught wherever they were). The first then breathes, a
  // moment at a time, far too short for it to finish.
  const auto until = [&](const std::function<bool()>& done) {
    for (int breaths = 0; breaths < 12; ++breaths) {
      if (test::WaitUntil(done, 5s))
        return true;
      paused->Breathe();
    }
    return false;
  };

  for (const wchar_t* arguments : {L"/s", L""}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(arguments)));
    ChildProcess second = ChildProcess::Start(InstallerPath(), arguments);
    ASSERT_TRUE(second.started());
    KillOnExit kill_second{second};
    ASSERT_TRUE(installers.Take(second)) << GetLastError();
    HWND reminder = nullptr;
    // The box, or the second's end without one.
    ASSERT_TRUE(until([&] {
      const std::vector<HWND> boxes =
          test::FindProcessWindows(second.id(), kReminderCaption, L"#32770");
      reminder = boxes.empty() ? nullptr : boxes.front();
      return reminder != nullptr || !second.IsRunning();
    })) << "neither a reminder box nor an end";
    ASSERT_NE(reminder, nullptr) << "no reminder box";
    EXPECT_TRUE(second.IsRunning()) << "the second must wait for the box to be closed";
    test::PressMessageBoxButton(reminder, IDOK);
    DWORD exit_code = 0;
    ASSERT_TRUE(second.WaitForExit(exit_code));
    EXPECT_EQ(exit_code, kExitAnotherInstallerRuns);
    EXPECT_TRUE(first.IsRunning());
  }

  paused.reset();
  first.Kill();
  test::RemoveInstallationTraces();
  ASSERT_TRUE(test::WaitUntil([] { return !SingleInstanceMutexExists(); }));

  ChildProcess next = ChildProcess::Start(InstallerPath(), L"");
  ASSERT_TRUE(next.started());
  KillOnExit kill_next{next};
  ASSERT_TRUE(installers.Take(next)) << GetLastError();
  EXPECT_NE(test::WaitForProcessWindow(next.id(), kInstallerWindowTitle), nullptr);
  EXPECT_TRUE(test::FindProcessWindows(next.id(), kReminderCaption).empty());
}

// When the first installer shows its main window, the second brings it back
// from the task bar and to the front, and shows nothing itself.
TEST(SingleInstance, SecondInstallerRestoresFirstWindow) {
  ChildProcess first = ChildProcess::Start(InstallerPath(), L"");
  ASSERT_TRUE(first.started());
  KillOnExit kill_first{first};
  HWND window = test::WaitForProcessWindow(first.id(), kInstallerWindowTitle);
  ASSERT_NE(window, nullptr);
  // As the window's own minimise button does.
  PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(test::WaitUntil([&] { return IsIconic(window) != FALSE; }));

  ChildProcess second = ChildProcess::Start(InstallerPath(), L"");
  ASSERT_TRUE(second.started());
  KillOnExit kill_second{second};
  DWORD exit_code = 0;
  bool showed_window = false;
  ASSERT_TRUE(test::WaitUntil([&] {
    for (HWND shown : test::FindProcessWindows(second.id())) {
      showed_window = true;
      PostMessageW(shown, WM_CLOSE, 0, 0);
    }
    return !second.IsRunning();
  }));
  ASSERT_TRUE(second.WaitForExit(exit_code));
  EXPECT_EQ(exit_code, kExitAnotherInstallerRuns);
  EXPECT_FALSE(showed_window);
  EXPECT_TRUE(test::WaitUntil([&] { return !IsIconic(window) && IsWindowVisible(window); }));
  EXPECT_TRUE(first.IsRunning());
}

}  // namespace
}  // namespace zmbr

// Helpers of the end-to-end tests: the installer programs, what an
// installation leaves on the machine (and its removal, so that every test
// leaves the shared Wine prefix as it found it), and the usage events that
// reach a local listener.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Json.h"
#include "tests/support/ReportTestSupport.h"
#include "common/ShellLinkReader.h"
#include "tests/support/TestSupport.h"

namespace zmbr::e2e {

using namespace std::chrono_literals;

constexpr wchar_t kDefaultFolder[] = L"C:\\Program Files (x86)\\zmbr";
constexpr wchar_t kClientExecutable[] = L"talvin.exe";
// The installer window's title, as a user (and a screen reader) sees it.
constexpr wchar_t kInstallerWindowTitle[] = L"Zembra加速器安装包";

// The drives that the CTest fixture maps (test-drives.sh).
constexpr wchar_t kSecondDriveRoot[] = L"S:\\";
constexpr wchar_t kFullDriveRoot[] = L"T:\\";

// The built installer, or one of the variants built for these tests:
// "damaged", "no-payload", "no-client", "large", "upgrade".
std::wstring InstallerPath(const std::wstring& variant = {});

// The outcome of one installer process run to its end.
struct InstallerRun {
  bool ended = false;
  DWORD exit_code = 0;
  // File names (lower case) of the processes that the installer started, as
  // far as they were seen while it ran. Wine starts helpers of its own too.
  std::set<std::wstring> children;
  // The titles of the visible top-level windows that the installer or one
  // of its children showed, as far as they were seen while it ran.
  std::set<std::wstring> windows;
};

// Ends a started process when the test leaves, whichever way it leaves.
struct KillOnExit {
  test::ChildProcess& process;
  ~KillOnExit() { process.Kill(); }
};

// Presses Enter in `target` as another program sends it: in the installer's
// window "快速安装", in a box its first button (OK).
void PressEnter(HWND target);

// Runs the installer with `arguments` and waits for it (killing it when it
// does not end in time, which counts as a hang).
InstallerRun RunInstaller(const std::wstring& program,
                          const std::wstring& arguments,
                          std::chrono::milliseconds timeout = 180s);

// --- What an installation leaves ---------------------------------------------
std::optional<std::wstring> ReadMachineString(const std::wstring& key,
                                              const wchar_t* value,
                                              REGSAM view = KEY_WOW64_32KEY);
bool MachineKeyExists(const std::wstring& key, REGSAM view = KEY_WOW64_32KEY);
// Whether the tests run on 64-bit Windows, whatever the test program's own
// build: a win32 prefix is 32-bit Windows, with one registry view.
bool SixtyFourBitWindows();
bool WriteMachineString(const std::wstring& key, const wchar_t* value, const std::wstring& data);

extern const wchar_t kUninstallKey[];
extern const wchar_t kExePathKey[];
extern const wchar_t kRunKey[];
extern const wchar_t kRunValue[];

using ShellLinkInfo = ShellLinkContent;

std::wstring StartMenuFolder();  // the product's folder in the all-users start menu
std::wstring DesktopLink();      // the client's link on the all-users desktop

using test::FolderEntries;

// Everything an installation into `folder` writes is there: the client's files
// byte-identical to `payload_dir` (plus "uninstall.dat", an empty "tmp" and the
// files named in `extra_files`), the registry values in the 32-bit view, the
// three start-menu links and the desktop link. Reports gtest failures.
// The files and folders that are to be deleted at the next restart
// (MOVEFILE_DELAY_UNTIL_REBOOT), as Windows stores them ("\\??\\C:\\...").
std::vector<std::wstring> PendingDeletions();
// What the next restart does with them (the test prefix is not restarted):
// they are carried out and the list is emptied.
void RestartDeletesPendingFiles();

// Every file (with its bytes) and folder of the program-files folders, the
// all-users start menu and desktop and the given installation folders, and
// every key and value below HKLM\SOFTWARE in both registry views.
struct Snapshot {
  std::map<std::wstring, std::string> entries;
};
Snapshot TakeSnapshot(const std::vector<std::wstring>& installation_folders = {});
// The entries that differ, one line each ("gone: ", "changed: ", "new: " and
// the entry); empty when the snapshots are equal.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after);

// Every Windows has the uninstall root in both registry views; a fresh Wine
// prefix lacks it in the 32-bit one, and the installer creates it there.
// Made here, so that a snapshot taken before an installation has it.
void CreateUninstallRoot();

// Runs the uninstaller of `folder` silently after a killed installation:
// it takes that run back, removes the installation, and nothing stays of
// either (the folder, both registry views and the links are as in
// `before`). Reports gtest failures.
void UninstallAfterAKilledRun(const std::wstring& folder, const Snapshot& before);

void ExpectCompleteInstallation(const std::wstring& folder,
                                const std::wstring& payload_dir,
                                const std::set<std::wstring>& extra_files = {});

// No registry entry and no link of an installation exists.
void ExpectNothingRegistered();

// Removes every trace of installations into `folders` and of the client
// started from them: processes, folders, registry keys and values, links.
void RemoveInstallations(const std::vector<std::wstring>& folders);

// The executables of the running sample clients (recognised by their window).
std::vector<std::wstring> RunningClientImages();
// Ends every running sample client.
void EndRunningClients();

// --- Usage events -------------------------------------------------------------
// Listens on the reporting port for the whole life of a test.
class EventListener {
 public:
  bool ok() const { return listener_.ok(); }
  // Every event received until none has come for `quiet` (the installers that
  // sent them have ended, so nothing more is on its way).
  std::vector<Json::Value> Drain(std::chrono::milliseconds quiet = 500ms);

 private:
  test::UdpListener listener_;
};

std::vector<std::string> EventNames(const std::vector<Json::Value>& events);

// Runs a Linux program (Wine finds one through the command line only) and,
// since Wine does not wait for a Linux program's end, waits until `done`
// holds (20 s at most).
bool RunLinuxProgram(const std::string& command_line, const std::function<bool()>& done);

// A test that installs into `folders` and below C:\Games: every trace of
// them goes before and after it, and it listens on the reporting port for
// its whole life.
class InstallationTest : public testing::Test {
 protected:
  explicit InstallationTest(std::vector<std::wstring> folders) : folders_(std::move(folders)) {}
  void SetUp() override;
  void TearDown() override;

  std::vector<std::wstring> folders_;
  EventListener events_;
};

}  // namespace zmbr::e2e

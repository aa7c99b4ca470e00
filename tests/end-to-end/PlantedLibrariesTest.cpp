// Libraries that a user planted beside a program in the downloads folder must
// never load into it, not even while the C runtime starts (its stack
// protector reaches CryptoAPI before wWinMain) or as what a system library
// imports (Wine's user32 and shlwapi bring in version.dll and shcore.dll).
// Wine loads a DLL beside the program instead of its own only when
// WINEDLLOVERRIDES prefers native ones, as Windows prefers the program's
// folder for libraries that it does not know. Every library that the program
// loads on its way to its window is planted. The load configuration that asks
// the loader for the same is read from the images by ExecutableHardeningTest,
// the import tables by InstallerResourcesTest.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zmbr::e2e {
namespace {

// What Windows takes from its system folder whatever lies beside a program:
// the loader's own libraries and the known DLLs of every Windows that the
// programs run on (7 and later; Windows 10 knows more), with what they import.
// Wine has no such list; the programs' import tables name kernel32 and msvcrt
// only, and Wine's msvcrt brings in ucrtbase before any code of the program
// runs.
const std::set<std::wstring> kAlwaysFromTheSystem = {
    L"ntdll.dll",    L"kernelbase.dll", L"kernel32.dll", L"advapi32.dll", L"clbcatq.dll",
    L"comdlg32.dll", L"difxapi.dll",    L"gdi32.dll",    L"imagehlp.dll", L"imm32.dll",
    L"msctf.dll",    L"msvcrt.dll",     L"normaliz.dll", L"nsi.dll",      L"ole32.dll",
    L"oleaut32.dll", L"psapi.dll",      L"rpcrt4.dll",   L"sechost.dll",  L"setupapi.dll",
    L"shell32.dll",  L"shlwapi.dll",    L"user32.dll",   L"wldap32.dll",  L"ws2_32.dll",
    L"ucrtbase.dll"};

struct Program {
  const char* name;
  const wchar_t* file;        // beside the tests
  const wchar_t* file_lower;  // the same in lower case
  const wchar_t* arguments;
};

void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

// An environment variable of this process (and of the programs it starts) for
// one scope, `added` joined to what it held with `separator`.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& added, const wchar_t* separator)
      : name_(name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    had_value_ = length > 0 && length < 1024;
    if (had_value_)
      previous_ = value;
    SetEnvironmentVariableW(name, (had_value_ ? previous_ + separator + added : added).c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_value_ ? previous_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::wstring previous_;
  bool had_value_ = false;
};

class PlantedLibraries : public testing::TestWithParam<Program> {};

// The files of the modules that the process has loaded, in lower case.
std::vector<std::wstring> LoadedModules(HANDLE process) {
  std::vector<std::wstring> names;
  HMODULE modules[1024];
  DWORD needed = 0;
  if (!EnumProcessModulesEx(process, modules, sizeof(modules), &needed, LIST_MODULES_ALL))
    return names;
  const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), 1024);
  for (DWORD i = 0; i < count; ++i) {
    wchar_t name[MAX_PATH] = {};
    if (GetModuleFileNameExW(process, modules[i], name, MAX_PATH) == 0)
      continue;
    std::wstring lower = name;
    for (wchar_t& c : lower)
      c = static_cast<wchar_t>(towlower(c));
    names.push_back(lower);
  }
  return names;
}

// The file name of a module's path.
std::wstring FileName(const std::wstring& path) {
  return path.substr(path.find_last_of(L'\\') + 1);
}

// Starts `program` as a user starts it, with its window (the uninstaller's
// refusal box), and collects the modules of the process that lie in `folder`
// (all of them when empty) until its start-up is over (its window shows) or it
// ends; a planted library may also keep it from getting that far.
std::set<std::wstring> ModulesUntilItsWindow(const std::wstring& program,
                                             const wchar_t* arguments,
                                             const std::wstring& folder) {
  std::set<std::wstring> found;
  test::ChildProcess child = test::ChildProcess::Start(program, arguments);
  if (!child.started())
    return found;
  const auto collect = [&] {
    for (const std::wstring& module : LoadedModules(child.handle())) {
      if (module.rfind(folder, 0) == 0)
        found.insert(module);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && child.IsRunning()) {
    collect();
    if (!test::FindProcessWindows(child.id()).empty())
      break;
    Sleep(50);
  }
  collect();
  child.Kill();
  return found;
}

std::vector<std::string> Utf8Names(const std::set<std::wstring>& names) {
  std::vector<std::string> utf8;
  for (const std::wstring& name : names)
    utf8.push_back(WideToUtf8(name));
  return utf8;
}

// First the program's whole import closure as it starts: every library that
// it loads on the way to its window. Then a library of each of those names
// that Windows would look for beside the program is planted there, with
// native libraries preferred, and the program started again: none of them is
// loaded, and none of their starts is seen (each leaves a marker file).
TEST_P(PlantedLibraries, NeverLoadFromBesideTheProgram) {
  const Program& program = GetParam();
  test::TempFolder downloads;
  const std::wstring copy = downloads / program.file;
  ASSERT_TRUE(CopyFileW((test::ProgramFolder() + program.file).c_str(), copy.c_str(), TRUE));
  std::wstring folder = downloads.path() + L"\\";
  for (wchar_t& c : folder)
    c = static_cast<wchar_t>(towlower(c));

  std::set<std::wstring> closure;
  for (const std::wstring& module : ModulesUntilItsWindow(copy, program.arguments, L""))
    closure.insert(FileName(module));
  closure.erase(program.file_lower);
  // What system libraries import is part of it (Wine's user32 and shlwapi).
  for (const wchar_t* name : {L"version.dll", L"shcore.dll"})
    EXPECT_EQ(closure.count(name), 1u) << WideToUtf8(name) << " not seen loaded";
  // CryptoAPI is loaded and let go again while the runtime seeds the stack
  // protector, too quickly to be seen every time.
  closure.insert({L"bcrypt.dll", L"crypt32.dll"});

  std::set<std::wstring> planted_names;
  std::wstring overrides;
  const std::wstring planted = test::ProgramFolder() + L"planted_provider.dll";
  for (const std::wstring& name : closure) {
    if (kAlwaysFromTheSystem.count(name) != 0)
      continue;
    ASSERT_TRUE(CopyFileW(planted.c_str(), (downloads / name).c_str(), TRUE)) << WideToUtf8(name);
    planted_names.insert(name);
    const size_t dot = name.rfind(L'.');
    overrides += (overrides.empty() ? L"" : L",") + name.substr(0, dot);
  }
  ASSERT_FALSE(planted_names.empty());

  std::set<std::wstring> planted_loaded;
  {
    ScopedVariable native(L"WINEDLLOVERRIDES", overrides + L"=n,b", L";");
    planted_loaded = ModulesUntilItsWindow(copy, program.arguments, folder);
  }
  planted_loaded.erase(folder + program.file_lower);
  EXPECT_TRUE(planted_loaded.empty())
      << "loaded from beside " << program.name << ": "
      << testing::PrintToString(Utf8Names(planted_loaded))
      << "; planted: " << testing::PrintToString(Utf8Names(planted_names));
  for (const std::wstring& name : planted_names) {
    EXPECT_FALSE(test::FileExists(downloads / (name + L".loaded")))
        << WideToUtf8(name) << " beside " << program.name << " was started";
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms,
    PlantedLibraries,
    testing::Values(
        // Its window.
        Program{"installer", L"ZMBRClientInstaller.exe", L"zmbrclientinstaller.exe", L""},
        // Not in an installation folder: the refusal's box.
        Program{"uninstaller", L"Uninstall.exe", L"uninstall.exe", L""}),
    [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zmbr::e2e

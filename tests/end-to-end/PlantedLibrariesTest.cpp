// Libraries that a user planted beside a program in the downloads folder must
// never load into it, not even while the C runtime starts (its stack
// protector reaches CryptoAPI before wWinMain). Wine loads a DLL beside the
// program instead of its own only when WINEDLLOVERRIDES prefers native ones,
// as Windows prefers the program's folder for libraries that it does not
// know. The load configuration that asks the loader for the same is read from
// the images by ExecutableHardeningTest.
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

constexpr const wchar_t* kPlantedNames[] = {L"bcrypt.dll", L"crypt32.dll"};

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

// Each program is started as a user starts it, with its window (the
// uninstaller's refusal box): it stays until its start-up is over, and what
// it loaded meanwhile is read from its module list. The planted library's
// own marker is checked as well; it is written only when the library gets as
// far as its start.
TEST_P(PlantedLibraries, NeverLoadFromBesideTheProgram) {
  const Program& program = GetParam();
  test::TempFolder downloads;
  const std::wstring copy = downloads / program.file;
  ASSERT_TRUE(CopyFileW((test::ProgramFolder() + program.file).c_str(), copy.c_str(), TRUE));
  const std::wstring planted = test::ProgramFolder() + L"planted_provider.dll";
  for (const wchar_t* name : kPlantedNames)
    ASSERT_TRUE(CopyFileW(planted.c_str(), (downloads / name).c_str(), TRUE)) << WideToUtf8(name);
  std::wstring folder = downloads.path() + L"\\";
  for (wchar_t& c : folder)
    c = static_cast<wchar_t>(towlower(c));

  std::set<std::wstring> planted_loaded;
  {
    ScopedVariable native(L"WINEDLLOVERRIDES", L"bcrypt,crypt32=n,b", L";");
    test::ChildProcess child = test::ChildProcess::Start(copy, program.arguments);
    ASSERT_TRUE(child.started());
    // Until its window shows (start-up over) or it ends; a planted library
    // may also keep it from getting that far.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && child.IsRunning()) {
      for (const std::wstring& module : LoadedModules(child.handle())) {
        if (module.rfind(folder, 0) == 0 && module != folder + program.file_lower)
          planted_loaded.insert(module);
      }
      if (!test::FindProcessWindows(child.id()).empty())
        break;
      Sleep(50);
    }
    for (const std::wstring& module : LoadedModules(child.handle())) {
      if (module.rfind(folder, 0) == 0 && module != folder + program.file_lower)
        planted_loaded.insert(module);
    }
    child.Kill();
  }
  EXPECT_TRUE(planted_loaded.empty()) << "loaded from beside " << program.name << ": "
                                      << testing::PrintToString(std::vector<std::string>([&] {
                                           std::vector<std::string> names;
                                           for (const auto& module : planted_loaded)
                                             names.push_back(WideToUtf8(module));
                                           return names;
                                         }()));
  for (const wchar_t* name : kPlantedNames) {
    EXPECT_FALSE(test::FileExists(downloads / (std::wstring(name) + L".loaded")))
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

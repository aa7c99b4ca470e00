// The sample client that the payload carries: what the installer and its
// later checks rely on.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/TextConversion.h"
#include "engine/SystemRegistration.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

constexpr wchar_t kRunningClientProperty[] = L"{7A1C0E52-3B9D-4F60-A8E4-2D5B9C7F1E03}";

std::wstring ChildText(HWND window) {
  HWND child = GetWindow(window, GW_CHILD);
  return child ? test::WindowTitle(child) : std::wstring();
}

// The sample programs are built beside the tests.
std::wstring SampleProgram(const wchar_t* name) {
  return test::ProgramFolder() + name;
}

TEST(SampleClient, MarksItsWindowAndShowsItsEntryArgument) {
  auto client = test::ChildProcess::Start(SampleProgram(L"talvin.exe"), L"-e=4");
  ASSERT_TRUE(client.started());
  HWND window = test::WaitForProcessWindow(client.id(), L"Zembra加速器");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetPropW(window, kRunningClientProperty), window);
  EXPECT_NE(ChildText(window).find(L"-e=4"), std::wstring::npos) << WideToUtf8(ChildText(window));
  client.Kill();
}

TEST(SampleClient, NetRepairOpensAWindow) {
  auto tool = test::ChildProcess::Start(SampleProgram(L"NetRepair.exe"), L"");
  ASSERT_TRUE(tool.started());
  EXPECT_NE(test::WaitForProcessWindow(tool.id(), L"网络修复工具"), nullptr);
  tool.Kill();
}

}  // namespace
}  // namespace zmbr

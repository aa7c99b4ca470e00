// The one-argument forms read what they need from the process-wide
// configuration, as tests and tools expect of them.
#include "engine/GlobalEntryPoints.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

std::wstring WindowsPath(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/')
      c = L'\\';
  return path;
}

TEST(GlobalEntryPoints, ChannelValuesComeFromTheConfiguredFolder) {
  const auto configuration = InstallationConfigure::GetInstance();
  const std::wstring before = configuration->GetInstallationPath();
  // spid from custom.txt, sale_id from config\config.txt.
  configuration->SetInstallationPath(WindowsPath(std::wstring(ZMBR_CHANNEL_FIXTURES) + L"/both"));
  EXPECT_EQ(ReadSpid(), "1234");
  EXPECT_EQ(ReadSaleId(), "77");
  configuration->SetInstallationPath(before);
}

}  // namespace
}  // namespace zmbr

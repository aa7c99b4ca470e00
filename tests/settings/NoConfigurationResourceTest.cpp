#include <gtest/gtest.h>

#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

// This program carries no INSTALLATION_CONFIGURE resource: the defaults stay.
TEST(InstallationConfigure, MissingResourceKeepsDefaults) {
  InstallationConfigure c;
  LoadConfigureResource(c);
  EXPECT_EQ(c.GetVersion(), L"");
  EXPECT_FALSE(c.GetSilent());
  EXPECT_TRUE(c.GetAutoBoot());
  EXPECT_EQ(c.GetInstallationPath(), L"C:\\Program Files (x86)\\zmbr");
  EXPECT_TRUE(c.GetPreDeletedFiles().empty());
}

}  // namespace
}  // namespace zmbr

#include "common/TextConversion.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace zmbr {
namespace {

TEST(TextConversion, Utf8RoundTripAndRejection) {
  bool ok = false;
  EXPECT_EQ(Utf8ToWide("Zembra加速器", &ok), L"Zembra加速器");
  EXPECT_TRUE(ok);
  EXPECT_EQ(WideToUtf8(L"安装提醒", &ok), "安装提醒");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Utf8ToWide("", &ok), L"");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Utf8ToWide("\xff\xfe", &ok), L"");
  EXPECT_FALSE(ok);
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3), &ok), std::wstring(L"a\0b", 3));
}

// The tests run with the users' ANSI code page, 936: Chinese survives the
// round trip, as the uninstaller's data file needs.
TEST(TextConversion, AnsiIsCodePage936) {
  ASSERT_EQ(GetACP(), 936u);
  const std::string ansi = WideToAnsi(L"Zembra加速器");
  EXPECT_EQ(ansi, "Zembra\xbc\xd3\xcb\xd9\xc6\xf7");
  EXPECT_EQ(AnsiToWide(ansi), L"Zembra加速器");
}

}  // namespace
}  // namespace zmbr

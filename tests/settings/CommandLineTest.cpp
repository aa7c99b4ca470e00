#include "settings/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

// What the configuration holds after applying the arguments over a
// configuration whose resource said Silent = `resource_silent`.
struct SwitchCase {
  std::vector<const wchar_t*> arguments;
  bool resource_silent;
  bool silent;
  bool auto_boot;
  std::optional<std::wstring> path;  // nullopt: unchanged default
  bool start_after;
};

const std::wstring kDefaultPath = L"C:\\Program Files (x86)\\zmbr";

const SwitchCase kSwitchCases[] = {
    {{}, false, false, true, std::nullopt, false},
    {{L"/s"}, false, true, true, std::nullopt, false},
    {{L"/verysilent"}, false, true, true, std::nullopt, false},
    {{L"/silent"}, false, true, true, std::nullopt, false},  // any argument starting "/s"
    {{L"/verysilentX"}, false, true, true, std::nullopt, false},
    {{L"/S"}, false, false, true, std::nullopt, false},  // case-sensitive
    {{L"/VERYSILENT"}, false, false, true, std::nullopt, false},
    {{L"-silent=true"}, false, true, true, std::nullopt, false},
    {{L"-silent=1"}, false, true, true, std::nullopt, false},
    {{L"-silent=7"}, false, true, true, std::nullopt, false},
    {{L"-silent= 12abc"}, false, true, true, std::nullopt, false},  // wcstol rules
    {{L"-silent=false"}, true, false, true, std::nullopt, false},
    {{L"-silent=0"}, true, false, true, std::nullopt, false},
    {{L"-silent=yes"}, true, false, true, std::nullopt, false},
    {{L"-silent=TRUE"}, true, false, true, std::nullopt, false},
    {{L"-silent=4294967296"}, true, false, true, std::nullopt, false},  // out of range
    {{L"-silent="}, true, true, true, std::nullopt, false},             // no value: not given
    {{L"/s", L"-silent=0"}, false, false, true, std::nullopt, false},   // last wins
    {{L"-autoboot=0"}, false, false, false, std::nullopt, false},
    {{L"-autoboot="}, false, false, true, std::nullopt, false},
    {{L"-path=D:\\Games\\"}, false, false, true, L"D:\\Games", false},
    {{L"-path=D:\\My Games"}, false, false, true, L"D:\\My Games", false},
    {{L"-path="}, false, false, true, std::nullopt, false},
    {{L"/path", L"E:\\zmbr"}, false, false, true, L"E:\\zmbr", false},
    {{L"/path", L"/s"}, false, false, true, L"/s", false},  // consumed, not a switch
    {{L"/path"}, false, false, true, L"", false},           // recorded with an empty value
    {{L"-start_after_silent_inst=true"}, false, false, true, std::nullopt, true},
    {{L"-start_after_silent_inst=0"}, false, false, true, std::nullopt, false},
    {{L"unknown", L"-Silent=1", L"--path=x"}, false, false, true, std::nullopt, false},
    {{L"-start_after_silent_inst=1", L"-path=F:\\a", L"-autoboot=false", L"/verysilent"},
     false,
     true,
     false,
     L"F:\\a",
     true},
};

TEST(CommandLine, SwitchTable) {
  for (const SwitchCase& test : kSwitchCases) {
    std::wstring trace = L"args:";
    for (const wchar_t* a : test.arguments)
      trace += std::wstring(L" [") + a + L"]";
    SCOPED_TRACE(testing::PrintToString(trace));

    std::vector<const wchar_t*> argv{L"C:\\ZMBRClientInstaller.exe"};
    argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
    InstallationConfigure configure;
    configure.SetSilent(test.resource_silent);

    CommandLineParser parser;
    parser.Parse(static_cast<int>(argv.size()), argv.data());
    parser.ApplyTo(configure);

    EXPECT_EQ(configure.GetSilent(), test.silent);
    EXPECT_EQ(configure.GetAutoBoot(), test.auto_boot);
    EXPECT_EQ(configure.GetInstallationPath(), test.path.value_or(kDefaultPath));
    EXPECT_EQ(configure.GetStartAfterSilentInstallation(), test.start_after);
  }
}

// A switch not given leaves what the resource set, even where the parser's
// own initial value differs (autorun starts true, the resource said false).
TEST(CommandLine, SwitchesNotGivenKeepResourceValues) {
  InstallationConfigure configure;
  configure.SetAutoBoot(false);
  configure.SetStartAfterSilentInstallation(true);
  configure.SetInstallationPath(L"D:\\from-resource");
  const wchar_t* argv[] = {L"x.exe", L"/s"};
  CommandLineParser parser;
  parser.Parse(2, argv);
  parser.ApplyTo(configure);
  EXPECT_TRUE(configure.GetSilent());
  EXPECT_FALSE(configure.GetAutoBoot());
  EXPECT_TRUE(configure.GetStartAfterSilentInstallation());
  EXPECT_EQ(configure.GetInstallationPath(), L"D:\\from-resource");
}

// The install log's file: "-log=<file>" or "/log" with the next argument,
// which is consumed; no configuration value changes, and "/login" is no log
// switch.
TEST(CommandLine, LogSwitches) {
  const struct {
    std::vector<const wchar_t*> arguments;
    std::wstring log;
    bool silent;
  } cases[] = {
      {{L"/s", L"-log=C:\\deploy\\zmbr.log"}, L"C:\\deploy\\zmbr.log", true},
      {{L"/log", L"D:\\安装 日志.txt", L"/s"}, L"D:\\安装 日志.txt", true},
      {{L"/log", L"/s.txt"}, L"/s.txt", false},
      {{L"-log="}, L"", false},
      {{L"/login", L"/s"}, L"", true},
      {{L"/log"}, L"", false},
  };
  for (const auto& c : cases) {
    std::vector<const wchar_t*> argv{L"x.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLineParser parser;
    parser.Parse(static_cast<int>(argv.size()), argv.data());
    InstallationConfigure configure;
    parser.ApplyTo(configure);
    EXPECT_EQ(parser.log_path(), c.log) << testing::PrintToString(std::wstring(c.arguments[0]));
    EXPECT_EQ(configure.GetSilent(), c.silent);
    EXPECT_EQ(configure.GetInstallationPath(), kDefaultPath);
  }
}

// "-suppressmsgboxes=" with the boolean rules, or the word
// "/suppressmsgboxes", which begins with "/s" and so stays silent as it was;
// neither is a configuration value, and look-alikes are ignored.
TEST(CommandLine, SuppressMessageBoxesSwitches) {
  const struct {
    std::vector<const wchar_t*> arguments;
    bool suppress;
    bool silent;
  } cases[] = {
      {{L"/s", L"-suppressmsgboxes=true"}, true, true},
      {{L"-suppressmsgboxes=1"}, true, false},
      {{L"/s", L"-suppressmsgboxes=false"}, false, true},
      {{L"-suppressmsgboxes=true", L"-suppressmsgboxes=0"}, false, false},
      {{L"-suppressmsgboxes="}, false, false},
      {{L"/suppressmsgboxes"}, true, true},
      {{L"/suppressmsgboxesx"}, false, true},
      {{L"/SUPPRESSMSGBOXES"}, false, false},
      {{L"-suppressmsgbox=true", L"/s"}, false, true},
      {{L"/s"}, false, true},
  };
  for (const auto& c : cases) {
    std::vector<const wchar_t*> argv{L"x.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLineParser parser;
    parser.Parse(static_cast<int>(argv.size()), argv.data());
    InstallationConfigure configure;
    parser.ApplyTo(configure);
    const std::string trace = testing::PrintToString(std::wstring(c.arguments[0]));
    EXPECT_EQ(parser.suppress_message_boxes(), c.suppress) << trace;
    EXPECT_EQ(configure.GetSilent(), c.silent) << trace;
  }
}

}  // namespace
}  // namespace zmbr

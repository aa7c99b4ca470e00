#include "settings/InstallationConfigure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zmbr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plain copy of what the getters return. It is filled by position here and in kDefaults, so the
// order of the fields matters: swapping two of the neighbouring bools still compiles but compares
// the wrong settings. A new field also has to be added to Of, operator==, kDefaults and the checks
// in ParseCases.
struct Snapshot {
  std::wstring version;
  bool silent;
  bool auto_boot;
  bool start_after;
  std::wstring path;
  std::wstring shortcut;
  std::wstring uninstall_key;
  std::wstring exe_path_key;
  std::vector<std::wstring> pre_deleted;

  static Snapshot Of(const InstallationConfigure& c) {
    return {c.GetVersion(),
            c.GetSilent(),
            c.GetAutoBoot(),
            c.GetStartAfterSilentInstallation(),
            c.GetInstallationPath(),
            c.GetShortcutName(),
            c.GetRegSubKeyUninstall(),
            c.GetRegSubKeyExePath(),
            c.GetPreDeletedFiles()};
  }
  // A field left out here would go unnoticed by BuiltInDefaults, which relies on this single
  // comparison. ParseCases compares field by field instead, so that a failure names the setting
  // that differs.
  bool operator==(const Snapshot& o) const {
    return version == o.version && silent == o.silent && auto_boot == o.auto_boot &&
           start_after == o.start_after && path == o.path && shortcut == o.shortcut &&
           uninstall_key == o.uninstall_key && exe_path_key == o.exe_path_key &&
           pre_deleted == o.pre_deleted;
  }
};

const Snapshot kDefaults{L"",
                         false,
                         true,
                         false,
                         L"C:\\Program Files (x86)\\zmbr",
                         L"Zembra加速器",
                         L"Zembra加速器",
                         L"ZMBRAcc\\ZMBRAccOfficial",
                         {}};

TEST(InstallationConfigure, BuiltInDefaults) {
  InstallationConfigure c;
  EXPECT_TRUE(Snapshot::Of(c) == kDefaults);
}

// The shipped document, read through the resource exactly as start-up does.
TEST(InstallationConfigure, LoadsShippedResource) {
  InstallationConfigure c;
  LoadConfigureResource(c);
  EXPECT_EQ(c.GetVersion(), L"7.20.1104.0");
  EXPECT_FALSE(c.GetSilent());
  EXPECT_TRUE(c.GetAutoBoot());
  EXPECT_FALSE(c.GetStartAfterSilentInstallation());
  EXPECT_EQ(c.GetInstallationPath(), L"C:\\Program Files (x86)\\zmbr");
  EXPECT_EQ(c.GetShortcutName(), L"Zembra加速器");
  EXPECT_EQ(c.GetRegSubKeyUninstall(), L"Zembra加速器");
  EXPECT_EQ(c.GetRegSubKeyExePath(), L"ZMBRAcc\\ZMBRAccOfficial");
  EXPECT_THAT(c.GetPreDeletedFiles(),
              ElementsAre(L"tmp/", L"config/config.txt", L"pic/large/", L"file_info.json"));
}

struct ParseCase {
  const char* name;
  const char* json;
  // Expected return value of Parse. False doesn't mean unchanged: values stored before the failure
  // stay, so expect can have changes to apply in a failing row too.
  bool result;
  // Applies the expected changes to a copy of the defaults.
  void (*expect)(Snapshot&);
};

const ParseCase kParseCases[] = {
    {"comments are skipped",
     R"(// leading comment
        { /* block */ "BaseInfo": {"Version": "1.2"}, // trailing
          "InstallationConfig": {"Silent": /* inline */ true} })",
     true,
     [](Snapshot& s) {
       s.version = L"1.2";
       s.silent = true;
     }},
    {"booleans must be JSON booleans",
     R"({"InstallationConfig": {"Silent": "true", "AutoBoot": 0,
                                "StartAfterSilentInstallation": 1}})",
     true, [](Snapshot&) {}},
    {"strings of another type are ignored",
     R"({"BaseInfo": {"Version": 7}, "InstallationConfig": {"ShortcutName": false,
         "DefaultInstallationPath": ["D:\\x"]}})",
     true, [](Snapshot&) {}},
    {"one trailing backslash is dropped",
     R"({"InstallationConfig": {"DefaultInstallationPath": "D:\\Games\\"}})", true,
     [](Snapshot& s) { s.path = L"D:\\Games"; }},
    {"of two trailing backslashes one stays",
     R"({"InstallationConfig": {"DefaultInstallationPath": "D:\\Games\\\\"}})", true,
     [](Snapshot& s) { s.path = L"D:\\Games\\"; }},
    {"all string keys, UTF-8 converted",
     R"({"InstallationConfig": {"ShortcutName": "游戏", "RegSubKeyUninstall": "卸载",
         "RegSubKeyExePath": "A\\B", "AutoBoot": false, "StartAfterSilentInstallation": true}})",
     true,
     [](Snapshot& s) {
       s.shortcut = L"游戏";
       s.uninstall_key = L"卸载";
       s.exe_path_key = L"A\\B";
       // The default is true, so only an explicit false shows that the key was read.
       s.auto_boot = false;
       s.start_after = true;
     }},
    {"unknown and wrongly cased keys are ignored",
     R"({"installationconfig": {"Silent": true}, "InstallationConfig": {"silent": true,
         "Extra": 1}, "Other": 2})",
     true, [](Snapshot&) {}},
    {"PreDeletedFiles as a string is ignored",
     R"({"InstallationConfig": {"PreDeletedFiles": "tmp/"}})", true, [](Snapshot&) {}},
    {"PreDeletedFiles scalars become their JSON text",
     R"({"InstallationConfig": {"PreDeletedFiles": ["a/", 5, 1.5, true, null, "b"]}})", true,
     [](Snapshot& s) { s.pre_deleted = {L"a/", L"5", L"1.5", L"true", L"", L"b"}; }},
    {"an object in PreDeletedFiles fails and keeps what came before",
     R"({"BaseInfo": {"Version": "9"}, "InstallationConfig": {"Silent": true,
         "PreDeletedFiles": ["a", {"b": 1}, "c"]}})",
     false,
     [](Snapshot& s) {
       s.version = L"9";
       s.silent = true;
       // Entries are appended one by one: "a" is stored, the object stops the parse, and "c" is
       // never reached. A null entry, by contrast, is accepted as an empty string in the row for
       // scalars.
       s.pre_deleted = {L"a"};
     }},
    {"an array in PreDeletedFiles fails",
     R"({"InstallationConfig": {"PreDeletedFiles": [["x"], "y"]}})", false, [](Snapshot&) {}},
    {"a root that is an array changes nothing", R"([{"BaseInfo": {"Version": "1"}}])", false,
     [](Snapshot&) {}},
    {"not JSON at all", "{ \"BaseInfo\": ", false, [](Snapshot&) {}},
    {"a section of the wrong type fails after the keys before it",
     R"({"BaseInfo": {"Version": "3"}, "InstallationConfig": 5})", false,
     [](Snapshot& s) { s.version = L"3"; }},
    {"BaseInfo of the wrong type fails at once",
     R"({"BaseInfo": "x", "InstallationConfig": {"Silent": true}})", false, [](Snapshot&) {}},
    {"what follows the first value is not examined",
     R"({"InstallationConfig": {"Silent": true}} trailing ]] garbage)", true,
     [](Snapshot& s) { s.silent = true; }},
    {"invalid UTF-8 in a string fails",
     "{\"BaseInfo\": {\"Version\": \"1\"}, \"InstallationConfig\": {\"ShortcutName\": \"\xff\xfe\","
     " \"RegSubKeyUninstall\": \"u\"}}",
     false, [](Snapshot& s) { s.version = L"1"; }},
};

TEST(InstallationConfigure, ParseCases) {
  for (const ParseCase& test : kParseCases) {
    SCOPED_TRACE(test.name);
    // A new object for each row, since values and list entries from an earlier Parse would
    // otherwise carry over.
    InstallationConfigure c;
    // EXPECT rather than ASSERT: after a wrong result the fields are still compared, and the
    // remaining rows still run.
    EXPECT_EQ(c.Parse(test.json), test.result);
    Snapshot expected = kDefaults;
    test.expect(expected);
    Snapshot actual = Snapshot::Of(c);
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.silent, expected.silent);
    EXPECT_EQ(actual.auto_boot, expected.auto_boot);
    EXPECT_EQ(actual.start_after, expected.start_after);
    EXPECT_EQ(actual.path, expected.path);
    EXPECT_EQ(actual.shortcut, expected.shortcut);
    EXPECT_EQ(actual.uninstall_key, expected.uninstall_key);
    EXPECT_EQ(actual.exe_path_key, expected.exe_path_key);
    EXPECT_EQ(actual.pre_deleted, expected.pre_deleted);
  }
}

// The links' name is a plain file name or it is ignored, as a value of
// another type is; the rest of the document is read all the same.
TEST(InstallationConfigure, ShortcutNameIsAPlainFileNameOrIgnored) {
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"Zembra加速器", L"Zembra加速器"},
      {"Zembra 加速器 2", L"Zembra 加速器 2"},
      {"..\\\\..\\\\x", L"Zembra加速器"},
      {"..", L"Zembra加速器"},
      {"a/b", L"Zembra加速器"},
      {"C:x", L"Zembra加速器"},
      {"\\\\server\\\\share\\\\x", L"Zembra加速器"},
      {"CON", L"Zembra加速器"},
      {"x.", L"Zembra加速器"},
      {"a*b", L"Zembra加速器"},
      {"", L"Zembra加速器"},
  };
  for (const auto& [given, kept] : cases) {
    InstallationConfigure c;
    const std::string json = std::string(R"({"InstallationConfig": {"ShortcutName": ")") + given +
                             R"(", "RegSubKeyUninstall": "u"}})";
    EXPECT_TRUE(c.Parse(json)) << given;
    EXPECT_EQ(c.GetShortcutName(), kept) << given;
    EXPECT_EQ(c.GetRegSubKeyUninstall(), L"u") << given;
  }
}

TEST(InstallationConfigure, PreDeletedFilesAppendAcrossParses) {
  InstallationConfigure c;
  ASSERT_TRUE(c.Parse(R"({"InstallationConfig": {"PreDeletedFiles": ["a"]}})"));
  ASSERT_TRUE(c.Parse(R"({"InstallationConfig": {"PreDeletedFiles": ["b"]}})"));
  // The second list neither replaces the first nor is ignored, so parsing the same document twice
  // would double its entries.
  EXPECT_THAT(c.GetPreDeletedFiles(), ElementsAre(L"a", L"b"));
}

TEST(InstallationConfigure, SetInstallationPathDropsOneTrailingBackslash) {
  InstallationConfigure c;
  c.SetInstallationPath(L"D:\\zmbr\\");
  EXPECT_EQ(c.GetInstallationPath(), L"D:\\zmbr");
  c.SetInstallationPath(L"D:\\\\");
  EXPECT_EQ(c.GetInstallationPath(), L"D:\\");
  // An empty path has no last character to test; it is stored as empty and does not fall back to
  // the default.
  c.SetInstallationPath(L"");
  EXPECT_THAT(c.GetInstallationPath(), IsEmpty());
}

}  // namespace
}  // namespace zmbr

// System registration read back from the real registry (the 32-bit view:
// Wow6432Node on this 64-bit system) and the real "uninstall.dat".
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <map>
#include <vector>

#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/SystemRegistration.h"
#include "tests/support/EngineTestSupport.h"
#include "zmbr_settings.h"

namespace zmbr {
namespace {

using test::TempFolder;

// Names the 32-bit branch outright and is opened with KEY_WOW64_64KEY, so no redirection takes
// part in the check. The trailing backslash lets key names be appended directly.
constexpr wchar_t kView32[] = L"SOFTWARE\\Wow6432Node\\";
constexpr wchar_t kUninstallRelative[] = L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Has no Wow6432Node part, because Windows shares HKEY_CURRENT_USER\Software between the 32-bit
// and 64-bit views.
constexpr wchar_t kTestUserKey[] = L"Software\\ZmbrEngineTest";
constexpr wchar_t kFolder[] = L"C:\\Program Files (x86)\\zmbr";

// Removes the key `name` below `parent` with all its sub-keys and values. A missing parent or key
// is passed over silently, so it can run before anything has been written.
void DeleteTree(HKEY root, const std::wstring& parent, const std::wstring& name) {
  ScopedRegistryKey key;
  if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.Receive()) ==
      ERROR_SUCCESS)
    RegDeleteTreeW(key.Get(), name.c_str());
}

// What the tests write, removed before and after each test, because every
// test program shares one Wine prefix.
class SystemRegistration : public testing::Test {
 protected:
  void SetUp() override { CleanUp(); }

  // Registration under the configured names, as the worker does it.
  void WriteRegistration(const std::wstring& folder) const {
    EXPECT_TRUE(WriteUninstallRegistration(folder, settings_.reg_sub_key_uninstall,
                                           settings_.reg_sub_key_exe_path, settings_.version));
  }
  void TearDown() override { CleanUp(); }

  static void CleanUp() {
    const std::wstring uninstall = std::wstring(kView32) + kUninstallRelative;
    // Covers both names used below the uninstall root. The ZMBRAcc key directly under the 32-bit
    // branch is a separate one, and deleting it takes its ZMBRAccOfficial sub-key along.
    DeleteTree(HKEY_LOCAL_MACHINE, uninstall, L"Zembra加速器");
    DeleteTree(HKEY_LOCAL_MACHINE, uninstall, L"ZMBRAcc");
    DeleteTree(HKEY_LOCAL_MACHINE, kView32, L"ZMBRAcc");
    DeleteTree(HKEY_LOCAL_MACHINE, kView32, L"ZmbrEngineTest");
    DeleteTree(HKEY_CURRENT_USER, L"Software", L"ZmbrEngineTest");
    ScopedRegistryKey run;
    // Other programs keep their values in this key too, so only the one value is deleted and never
    // the key. KEY_SET_VALUE is the right that deleting a value needs.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kView32) + (kAutoRunKey + 9)).c_str(), 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, run.Receive()) == ERROR_SUCCESS)
      RegDeleteValueW(run.Get(), kAutoRunValueName);
  }

  // The raw REG_SZ bytes of a value, read through the explicit Wow6432Node
  // path in the 64-bit view: proof of where the value landed.
  static bool ReadRaw(HKEY root,
                      const std::wstring& key_path,
                      const std::wstring& name,
                      std::wstring& data) {
    ScopedRegistryKey key;
    if (RegOpenKeyExW(root, key_path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Receive()) !=
        ERROR_SUCCESS)
      return false;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and just learns type and size. Only REG_SZ with a whole
    // number of two-byte units passes; the smallest valid size is 2, an empty string with its
    // terminator.
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ || size % 2 != 0 || size < 2)
      return false;
    // Filled with question marks rather than nulls, so that the terminator check below can succeed
    // only if the registry delivered the null itself.
    std::wstring buffer(size / 2, L'?');
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
      return false;
    // The terminating null is part of the stored data.
    if (buffer.back() != L'\0')
      return false;
    // Drops the stored terminator: "path" takes 10 bytes, which is 5 units, and 4 characters are
    // returned. `data` is assigned only after every check, so a failed read leaves the caller's
    // text as it was.
    buffer.pop_back();
    data = buffer;
    return true;
  }

  static std::wstring UninstallKey32(const std::wstring& name) {
    return std::wstring(kView32) + kUninstallRelative + name;
  }

  // The raw literal passes both backslashes on to JSON, which reads them as one. The result is a
  // key ZMBRAccOfficial nested in ZMBRAcc.
  InstallationSettings settings_ = test::SettingsFrom(
      R"({"InstallationConfig": {"ShortcutName": "Zembra加速器", "RegSubKeyUninstall": "Zembra加速器",
          "RegSubKeyExePath": "ZMBRAcc\\ZMBRAccOfficial"}})");
};

TEST_F(SystemRegistration, WritesTheNineValuesIntoThe32BitView) {
  WriteRegistration(kFolder);
  const std::wstring folder = kFolder;
  // One row per value: the full 32-bit path of its key, its name and the exact text. Eight rows
  // share the uninstall key; "path" lies in the key for the program path.
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring data;
  } expected[] = {
      {UninstallKey32(L"Zembra加速器"), L"DisplayName", L"Zembra加速器"},
      {UninstallKey32(L"Zembra加速器"), L"InstallLocation", folder},
      {UninstallKey32(L"Zembra加速器"), L"UninstallString", L"\"" + folder + L"\\Uninstall.exe\""},
      {UninstallKey32(L"Zembra加速器"), L"DisplayIcon", folder + L"\\talvin.exe"},
      {std::wstring(kView32) + L"ZMBRAcc\\ZMBRAccOfficial", L"path", folder + L"\\talvin.exe"},
      {UninstallKey32(L"Zembra加速器"), L"Publisher", ZMBR_PUBLISHER},
      {UninstallKey32(L"Zembra加速器"), L"URLInfoAbout", ZMBR_WEBSITE},
      {UninstallKey32(L"Zembra加速器"), L"URLUpdateInfo", ZMBR_WEBSITE},
      {UninstallKey32(L"Zembra加速器"), L"HelpLink", ZMBR_WEBSITE},
  };
  // `data` is new in each round, so a failed read compares as empty and not as the value before
  // it.
  for (const auto& value : expected) {
    std::wstring data;
    EXPECT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, value.key, value.name, data)) << WideToUtf8(value.name);
    EXPECT_EQ(data, value.data) << WideToUtf8(value.name);
  }
  // Nothing in the 64-bit view.
  ScopedRegistryKey key64;
  // The same key path without Wow6432Node must not open, or the registration would have gone to
  // the 64-bit branch.
  EXPECT_NE(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    (std::wstring(L"SOFTWARE\\") + kUninstallRelative + L"Zembra加速器").c_str(), 0,
                    KEY_READ | KEY_WOW64_64KEY, key64.Receive()),
      ERROR_SUCCESS);
}

// The entry as a deployment tool reads it: the nine values as they were,
// and the version, the quiet uninstallation, the size and the date, each of
// the type Windows documents.
TEST_F(SystemRegistration, EntryCarriesWhatDeploymentToolsReadAfterTheNine) {
  TempFolder folder;
  // One file at the top and one in a sub-folder, so that EstimatedSize must include what lies
  // below: 1500 + 2000 = 3500 bytes, about 3.4 KiB, gives 4.
  ASSERT_TRUE(test::WriteFileBytes(folder / L"a.bin", std::string(1500, 'a')));
  ASSERT_TRUE(test::WriteFileAndFolders(folder / L"sub\\b.bin", std::string(2000, 'b')));
  ASSERT_TRUE(WriteUninstallRegistration(folder.path(), L"Zembra加速器",
                                         L"ZMBRAcc\\ZMBRAccOfficial", L"7.20.1104.0"));
  // InstallDate is expected in local time, as year, month and day without separators, the last two
  // padded to two digits.
  SYSTEMTIME today;
  GetLocalTime(&today);
  wchar_t date[16] = {};
  swprintf(date, 16, L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay);

  // The type decides which of text and number counts. The other stays empty or 0 on both sides, so
  // the comparison below can check both fields without a branch.
  struct Value {
    std::wstring name;
    DWORD type;
    std::wstring text;  // REG_SZ
    DWORD number;       // REG_DWORD
  };
  // The path is quoted because it may contain spaces. The quiet command is this same text with "
  // /s" after the closing quote.
  const std::wstring uninstaller = L"\"" + folder.path() + L"\\Uninstall.exe\"";
  const std::vector<Value> expected = {
      {L"DisplayName", REG_SZ, L"Zembra加速器", 0},
      {L"InstallLocation", REG_SZ, folder.path(), 0},
      {L"UninstallString", REG_SZ, uninstaller, 0},
      {L"DisplayIcon", REG_SZ, folder.path() + L"\\talvin.exe", 0},
      {L"Publisher", REG_SZ, ZMBR_PUBLISHER, 0},
      {L"URLInfoAbout", REG_SZ, ZMBR_WEBSITE, 0},
      {L"URLUpdateInfo", REG_SZ, ZMBR_WEBSITE, 0},
      {L"HelpLink", REG_SZ, ZMBR_WEBSITE, 0},
      {L"DisplayVersion", REG_SZ, L"7.20.1104.0", 0},
      {L"VersionMajor", REG_DWORD, L"", 7},
      {L"VersionMinor", REG_DWORD, L"", 20},
      {L"QuietUninstallString", REG_SZ, uninstaller + L" /s", 0},
      {L"EstimatedSize", REG_DWORD, L"", 4},  // 3500 bytes, rounded up
      {L"NoModify", REG_DWORD, L"", 1},
      {L"NoRepair", REG_DWORD, L"", 1},
      {L"InstallDate", REG_SZ, date, 0},
  };
  ScopedRegistryKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, UninstallKey32(L"Zembra加速器").c_str(), 0,
                          KEY_READ | KEY_WOW64_64KEY, key.Receive()),
            ERROR_SUCCESS);
  // Enumerated, so that a value too many shows as well (Wine lists them by
  // name, not in the order written).
  std::map<std::wstring, Value> found;
  // Runs until RegEnumValueW reports an error, normally that no value is left. If it stopped
  // early, the count check after the loop would show it.
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    // RegEnumValueW overwrites both lengths with the actual ones, so they are set to the full
    // capacity again in every round. Otherwise a short name would leave too little room for the
    // next one.
    DWORD name_length = 256;
    BYTE data[2048] = {};
    // One character of the zeroed buffer is held back, so the text read from it below ends even if
    // the stored data has no terminator.
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegEnumValueW(key.Get(), index, name, &name_length, nullptr, &type, data, &size) !=
        ERROR_SUCCESS)
      break;
    Value value{name, type, L"", 0};
    if (type == REG_SZ) {
      value.text = reinterpret_cast<const wchar_t*>(data);
      // The stored size must count the terminator: "7.20.1104.0" has 11 characters and takes 24
      // bytes.
      EXPECT_EQ(size, (value.text.size() + 1) * sizeof(wchar_t)) << WideToUtf8(value.name);
    } else if (type == REG_DWORD) {
      EXPECT_EQ(size, sizeof(DWORD)) << WideToUtf8(value.name);
      value.number = *reinterpret_cast<const DWORD*>(data);
    }
    found[value.name] = value;
  }
  // Equal counts, together with every expected name being found below, mean that there is no value
  // beyond the list.
  EXPECT_EQ(found.size(), expected.size());
  for (const Value& want : expected) {
    const auto it = found.find(want.name);
    // Has to be fatal, because the lines after it dereference the iterator.
    ASSERT_NE(it, found.end()) << WideToUtf8(want.name);
    EXPECT_EQ(it->second.type, want.type) << WideToUtf8(want.name);
    EXPECT_EQ(it->second.text, want.text) << WideToUtf8(want.name);
    EXPECT_EQ(it->second.number, want.number) << WideToUtf8(want.name);
  }
}

// A part that is missing or does not start with a digit gives 0, and a bad first part does not
// spoil the second: "x.5" gives 0 and 5. Everything after the second number is ignored.
TEST(SplitVersion, TakesTheFirstTwoNumbers) {
  const struct {
    const wchar_t* version;
    DWORD major;
    DWORD minor;
  } cases[] = {
      {L"7.20.1104.0", 7, 20}, {L"3", 3, 0},      {L"", 0, 0},
      {L"x.5", 0, 5},          {L"2.beta", 2, 0}, {L"10.0", 10, 0},
  };
  for (const auto& c : cases) {
    // No case expects 99, so an output that SplitVersion left unwritten would show, even where 0
    // is expected.
    DWORD major = 99;
    DWORD minor = 99;
    SplitVersion(c.version, major, minor);
    EXPECT_EQ(major, c.major) << WideToUtf8(c.version);
    EXPECT_EQ(minor, c.minor) << WideToUtf8(c.version);
  }
}

TEST(FolderSizeKiB, CountsFilesBelowAndRoundsUp) {
  TempFolder folder;
  EXPECT_EQ(FolderSizeKiB(folder.path()), 0u);
  ASSERT_TRUE(test::WriteFileBytes(folder / L"one.bin", std::string(1, 'x')));
  EXPECT_EQ(FolderSizeKiB(folder.path()), 1u);
  // Brings the total to 1 + 2047 = 2048 bytes, exactly 2 KiB. Rounding each file up by itself
  // would give 1 + 2 = 3, so this proves that the sum is rounded once.
  ASSERT_TRUE(test::WriteFileAndFolders(folder / L"deep\\er\\k.bin", std::string(2047, 'x')));
  EXPECT_EQ(FolderSizeKiB(folder.path()), 2u);
  // One byte past the boundary, 2049 in all, is enough for the next KiB.
  ASSERT_TRUE(test::WriteFileBytes(folder / L"deep\\two.bin", std::string(1, 'x')));
  EXPECT_EQ(FolderSizeKiB(folder.path()), 3u);
}

TEST_F(SystemRegistration, WriteRegistryStringMapsRootNamesExactly) {
  std::wstring data;
  EXPECT_TRUE(WriteRegistryString(L"HKCU", kTestUserKey, L"upper", L"当前用户"));
  EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kTestUserKey, L"upper", data));
  EXPECT_EQ(data, L"当前用户");
  // Lower case matches none of the names and means HKEY_LOCAL_MACHINE.
  EXPECT_TRUE(WriteRegistryString(L"hkcu", L"SOFTWARE\\ZmbrEngineTest", L"lower", L"机器"));
  EXPECT_TRUE(
      ReadRaw(HKEY_LOCAL_MACHINE, std::wstring(kView32) + L"ZmbrEngineTest", L"lower", data));
  EXPECT_EQ(data, L"机器");
  // The value written under the lower-case root name must not have reached the current user's key
  // as well.
  EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, kTestUserKey, L"lower", data));
  EXPECT_TRUE(WriteRegistryString(L"HKLM", L"SOFTWARE\\ZmbrEngineTest", L"empty", L""));
  EXPECT_TRUE(
      ReadRaw(HKEY_LOCAL_MACHINE, std::wstring(kView32) + L"ZmbrEngineTest", L"empty", data));
  // `data` still held the text read before, so an empty result shows that the empty value was
  // really read.
  EXPECT_EQ(data, L"");
}

TEST_F(SystemRegistration, SetAutoRunWritesAndRemovesTheRunValue) {
  const std::wstring run32 = std::wstring(kView32) + (kAutoRunKey + 9);  // past "SOFTWARE\"
  std::wstring data;
  // Switching off what was never on counts as success, so callers need not look first.
  EXPECT_TRUE(SetAutoRun(false, kFolder)) << "no value yet";
  EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, run32, kAutoRunValueName, data));

  ASSERT_TRUE(SetAutoRun(true, kFolder));
  ASSERT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, run32, kAutoRunValueName, data));
  // The command is quoted because the folder name contains spaces.
  EXPECT_EQ(data, L"\"" + std::wstring(kFolder) + L"\\talvin.exe\"");

  EXPECT_TRUE(SetAutoRun(false, kFolder));
  EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, run32, kAutoRunValueName, data));
}

TEST_F(SystemRegistration, DeleteUninstallKeyKeepsKeysWithSubKeys) {
  ASSERT_TRUE(WriteRegistryString(L"HKLM", kUninstallKeyRoot + std::wstring(L"ZMBRAcc"),
                                  L"DisplayName", L"old"));
  // A key that holds values but no sub-keys can be deleted.
  EXPECT_TRUE(DeleteUninstallKey(kLegacyUninstallKeyName));
  std::wstring data;
  ScopedRegistryKey key;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, UninstallKey32(L"ZMBRAcc").c_str(), 0,
                          KEY_READ | KEY_WOW64_64KEY, key.Receive()),
            ERROR_SUCCESS);

  // The parent was deleted above; writing to the child creates it again, this time with a sub-key.
  ASSERT_TRUE(WriteRegistryString(L"HKLM", kUninstallKeyRoot + std::wstring(L"ZMBRAcc\\Child"),
                                  L"x", L"y"));
  EXPECT_FALSE(DeleteUninstallKey(kLegacyUninstallKeyName)) << "a key with sub-keys stays";
  EXPECT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, UninstallKey32(L"ZMBRAcc\\Child"), L"x", data));
  // Joined to the uninstall root, an empty name would mean the root itself, which holds the
  // entries of all programs. The child read again below shows that nothing was touched.
  EXPECT_TRUE(DeleteUninstallKey(L""));  // nothing named, nothing removed
  EXPECT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, UninstallKey32(L"ZMBRAcc\\Child"), L"x", data));
}

TEST_F(SystemRegistration, ReadPreviousInstallLocationRoundTrip) {
  const std::wstring& key = settings_.reg_sub_key_uninstall;
  // No registration exists yet, and that reads as an empty path, the same answer as for an
  // unusable value.
  EXPECT_EQ(ReadPreviousInstallLocation(key), L"");
  WriteRegistration(L"D:\\游戏\\Zembra");
  EXPECT_EQ(ReadPreviousInstallLocation(key), L"D:\\游戏\\Zembra");
  // Longer than the 260 characters of the buffer: treated as absent.
  ASSERT_TRUE(WriteRegistryString(L"HKLM", kUninstallKeyRoot + std::wstring(L"Zembra加速器"),
                                  L"InstallLocation", L"D:\\" + std::wstring(300, L'x')));
  // "D:\" and 300 letters make 303 characters. The result is empty rather than a path cut short,
  // which would name a different folder.
  EXPECT_EQ(ReadPreviousInstallLocation(key), L"");
}

// Converts in two calls, the first for the size alone. The length is passed explicitly, so the
// result has no terminator and the tests can add the padding they expect.
std::string Cp936(const std::wstring& text) {
  const int size = WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// The file is 192 bytes: 64 for the shortcut's file name and 128 for the uninstall key name, each
// filled up with zero bytes.
TEST_F(SystemRegistration, UninstallDataHasTwoFixedFieldsInTheAnsiCodePage) {
  ASSERT_EQ(GetACP(), 936u) << "the tests run with the users' Chinese code page";
  TempFolder folder;
  // A file that the payload brought along is replaced.
  ASSERT_TRUE(test::WriteFileBytes(folder / L"uninstall.dat", std::string(500, 'p')));

  ASSERT_TRUE(
      WriteUninstallData(folder.path(), settings_.shortcut_name, settings_.reg_sub_key_uninstall));
  std::string data = test::ReadFileBytes(folder / L"uninstall.dat");
  // The file held 500 bytes before, so this size also shows that the old content was cut off and
  // not just overwritten at the start.
  ASSERT_EQ(data.size(), 192u);
  std::string shortcut = Cp936(L"Zembra加速器.lnk");
  std::string key = Cp936(L"Zembra加速器");
  // Six letters, three Chinese characters of two bytes each and the four bytes of ".lnk": 6 + 6 +
  // 4 = 16, which leaves 48 zero bytes in the field.
  EXPECT_EQ(shortcut.size(), 16u);  // two bytes per Chinese character
  EXPECT_EQ(data.substr(0, 64), shortcut + std::string(64 - shortcut.size(), '\0'));
  EXPECT_EQ(data.substr(64), key + std::string(128 - key.size(), '\0'));

  // 70 Chinese characters are 140 ANSI bytes: the field holds the first 128
  // and no terminator. A 64-byte shortcut name fills its field exactly.
  const std::wstring long_key(70, L'键');
  const std::wstring long_name(30, L'名');  // 60 bytes + ".lnk"
  // The names are spliced into the JSON text as UTF-8; neither contains a character that JSON
  // would need escaped.
  const InstallationSettings long_names =
      test::SettingsFrom(R"({"InstallationConfig": {"ShortcutName": ")" + WideToUtf8(long_name) +
                         R"(", "RegSubKeyUninstall": ")" + WideToUtf8(long_key) + R"("}})");
  ASSERT_TRUE(WriteUninstallData(folder.path(), long_names.shortcut_name,
                                 long_names.reg_sub_key_uninstall));
  data = test::ReadFileBytes(folder / L"uninstall.dat");
  ASSERT_EQ(data.size(), 192u);
  EXPECT_EQ(data.substr(0, 64), Cp936(long_name + L".lnk"));
  // 128 bytes are 64 whole characters of two bytes, so the cut does not split one.
  EXPECT_EQ(data.substr(64), Cp936(long_key).substr(0, 128));
}

}  // namespace
}  // namespace zmbr

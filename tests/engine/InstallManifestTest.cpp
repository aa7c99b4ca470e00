// The installation manifest: its text, the entries an upgrade leaves behind,
// and the file on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/TextConversion.h"
#include "engine/InstallManifest.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr {
namespace {

using test::TempFolder;
using testing::ElementsAre;

std::vector<std::wstring> Paths(const std::vector<ManifestFile>& files) {
  std::vector<std::wstring> paths;
  for (const ManifestFile& file : files)
    paths.push_back(file.path);
  return paths;
}

InstallManifest Files(std::initializer_list<const wchar_t*> paths) {
  InstallManifest manifest;
  for (const wchar_t* path : paths)
    manifest.files.push_back({path, 1, std::nullopt});
  return manifest;
}

TEST(InstallManifest, TextRoundTripsWithSizesCrcsAndNamesOfAnyScript) {
  InstallManifest manifest;
  manifest.files = {{L"talvin.exe", 123456789012ull, 0x0000ABCDu},
                    {L"pic\\large\\界面.png", 0, std::nullopt},
                    {L"config\\config.txt", 7, 0xFFFFFFFFu}};
  manifest.folders = {L"pic", L"empty folder"};
  const std::string text = SerializeManifest(manifest);
  const std::optional<InstallManifest> parsed = ParseManifest(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  ASSERT_EQ(parsed->files.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed->files[i].path, manifest.files[i].path);
    EXPECT_EQ(parsed->files[i].size, manifest.files[i].size);
    EXPECT_EQ(parsed->files[i].crc, manifest.files[i].crc);
  }
  EXPECT_EQ(parsed->folders, manifest.folders);
  // Windows line ends, as an editor may leave them, read the same.
  std::string crlf;
  for (const char c : text)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(ParseManifest(crlf).has_value());
}

// Anything but a whole manifest of this format is refused as a whole: a
// manifest that is partly read would make the upgrade or the uninstaller take
// the user's files for the client's, or miss the client's.
TEST(InstallManifest, RefusesEverythingButAWholeManifest) {
  const std::string head = "zmbr installation manifest 1\n";
  const std::string good = head + "file\t3\t0000abcd\ta.txt\nfolder\tsub\nend\t2\n";
  ASSERT_TRUE(ParseManifest(good).has_value());
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another format", "zmbr installation manifest 2\nend\t0\n"},
      {"no closing line", head + "file\t3\t-\ta.txt\n"},
      {"cut within the last line", good.substr(0, good.size() - 1)},
      {"cut within an entry", good.substr(0, head.size() + 12)},
      {"closing count too small", head + "file\t3\t-\ta.txt\nfolder\tsub\nend\t1\n"},
      {"a line after the closing one", good + "file\t3\t-\tb.txt\n"},
      {"climbs out", head + "file\t3\t-\t..\\outside.txt\nend\t1\n"},
      {"a drive", head + "file\t3\t-\tC:\\Windows\\win.ini\nend\t1\n"},
      {"from the root", head + "file\t3\t-\t\\Windows\\win.ini\nend\t1\n"},
      {"a doubled separator", head + "file\t3\t-\ta\\\\b.txt\nend\t1\n"},
      {"a device", head + "file\t3\t-\tsub\\nul.txt\nend\t1\n"},
      {"a stream", head + "file\t3\t-\ta.txt:hidden\nend\t1\n"},
      {"no path", head + "file\t3\t-\t\nend\t1\n"},
      {"a size that is no number", head + "file\t3k\t-\ta.txt\nend\t1\n"},
      {"a negative size", head + "file\t-3\t-\ta.txt\nend\t1\n"},
      {"a short CRC", head + "file\t3\tabcd\ta.txt\nend\t1\n"},
      {"a CRC that is no number", head + "file\t3\tabcdefgx\ta.txt\nend\t1\n"},
      {"a field too many", head + "file\t3\t-\ta.txt\textra\nend\t1\n"},
      {"an unknown kind", head + "link\ta.txt\nend\t1\n"},
      {"not UTF-8", head + "file\t3\t-\ta\xFF.txt\nend\t1\n"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(ParseManifest(c.text).has_value()) << c.what;
}

TEST(InstallManifest, StaleEntriesAreWhatTheNextVersionNoLongerCarries) {
  InstallManifest previous = Files({L"talvin.exe", L"readme.txt", L"Pic\\old.png", L"pic\\kept.png",
                                    L"dropped\\deep\\a.bin", L"dropped\\b.bin"});
  previous.folders = {L"empty-before"};
  const InstallManifest next = Files({L"TALVIN.EXE", L"PIC\\kept.png", L"new.txt"});
  const InstallManifest stale = StaleEntries(previous, next);
  // Names compare without regard to case, as Windows compares them.
  EXPECT_THAT(Paths(stale.files), ElementsAre(L"readme.txt", L"Pic\\old.png",
                                              L"dropped\\deep\\a.bin", L"dropped\\b.bin"));
  // "pic" is still the next version's; the others go, deepest first.
  EXPECT_THAT(stale.folders,
              testing::UnorderedElementsAre(L"dropped\\deep", L"dropped", L"empty-before"));
  EXPECT_EQ(stale.folders.front(), L"dropped\\deep");
  EXPECT_TRUE(StaleEntries(next, next).files.empty());
}

TEST(InstallManifest, IsWrittenWholeOverTheEarlierOneAndReadBack) {
  TempFolder folder;
  InstallManifest manifest;
  EXPECT_EQ(ReadInstallManifest(folder.path(), manifest), ManifestState::kMissing);

  ASSERT_TRUE(WriteInstallManifest(folder.path(), Files({L"one.txt"})));
  ASSERT_TRUE(WriteInstallManifest(folder.path(), Files({L"two.txt", L"sub\\three.txt"})));
  ASSERT_EQ(ReadInstallManifest(folder.path(), manifest), ManifestState::kRead);
  EXPECT_THAT(Paths(manifest.files), ElementsAre(L"two.txt", L"sub\\three.txt"));
  // Only the manifest itself: no temporary file stays beside it.
  EXPECT_THAT(test::ReadTree(folder.path()), testing::SizeIs(1));

  // Cut short, as by a power loss while an older program wrote it in place.
  const std::wstring path = folder / kInstallManifestFile;
  const std::string text = test::ReadFileBytes(path);
  ASSERT_TRUE(test::WriteFileBytes(path, text.substr(0, text.size() - 4)));
  EXPECT_EQ(ReadInstallManifest(folder.path(), manifest), ManifestState::kDamaged);
  // A folder in its place is no manifest either.
  ASSERT_TRUE(DeleteFileW(path.c_str()));
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_EQ(ReadInstallManifest(folder.path(), manifest), ManifestState::kDamaged);
}

}  // namespace
}  // namespace zmbr

// Channel files written at build time by the project's own tool (an RC4 and
// MD5 of its own) and read back through the CryptoAPI.
#include "reporting/ChannelIdentifiers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextConversion.h"
#include "tests/support/ReportTestSupport.h"

namespace zmbr {
namespace {

std::wstring WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/')
      c = '\\';
  return Utf8ToWide(path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct ChannelCase {
  const char* folder;
  const char* spid;
  const char* sale_id;
};

TEST(ChannelIdentifiers, ReadsBothFilesWithTheirRules) {
  const ChannelCase cases[] = {
      {"both", "1234", "77"},                  // spid from custom.txt, sale_id from config
      {"config_only", "5555", "66"},           // no custom.txt
      {"empty_spid", "4321", "31"},            // empty spid counts as missing
      {"spaced_name", "0000", "0"},            // "spid " is another name
      {"capital_section", "0000", "0"},        // "Main" is not "main"
      {"two_entries", "2000", "1"},            // the later entry wins
      {"entry_on_section_line", "5000", "0"},  // "[main] spid=..." defines nothing
      {"wrapped", "6006", "606"},              // Base64 in lines, with and without "="
      {"large", "2500", "25"},                 // 2 500 bytes: pieces of 1000, 1000, 500
      {"missing", "0000", "0"},                // no files at all
      {"wrong_key", "0000", "0"},              // another key; text that is not Base64
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::wstring folder = WindowsPath(std::string(ZMBR_CHANNEL_FIXTURES) + "/" + c.folder);
    EXPECT_EQ(ReadSpid(folder), c.spid);
    EXPECT_EQ(ReadSaleId(folder), c.sale_id);
  }
}

// The key containers of this prefix's users and machine, as Wine's provider
// keeps them in the registry.
std::vector<std::wstring> KeyContainers(HKEY root) {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, L"Software\\Wine\\Crypto\\RSA", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

// The channel key is derived from the pass phrase and never stored: reading
// the files creates no key container in the user's or the machine's store
// (an elevated installer would leave one in the machine's).
TEST(ChannelIdentifiers, LeaveNoKeyContainerBehind) {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    RegDeleteTreeW(root, L"Software\\Wine\\Crypto\\RSA\\MyContainer");
  const auto user_before = KeyContainers(HKEY_CURRENT_USER);
  const auto machine_before = KeyContainers(HKEY_LOCAL_MACHINE);
  const std::wstring folder = WindowsPath(std::string(ZMBR_CHANNEL_FIXTURES) + "/both");
  EXPECT_EQ(ReadSpid(folder), "1234");
  EXPECT_EQ(ReadSaleId(folder), "77");
  EXPECT_EQ(KeyContainers(HKEY_CURRENT_USER), user_before);
  EXPECT_EQ(KeyContainers(HKEY_LOCAL_MACHINE), machine_before);
}

// The tool's RC4 and the CryptoAPI's agree byte for byte, across the pieces.
TEST(ChannelIdentifiers, DecodesToTheToolsPlaintext) {
  for (const char* file :
       {"large/config/config.txt", "wrapped/config/config.txt", "both/custom.txt"}) {
    SCOPED_TRACE(file);
    const std::string plaintext = ReadBytes(std::string(ZMBR_CHANNEL_PLAINTEXTS) + "/" + file);
    const std::string encrypted = ReadBytes(std::string(ZMBR_CHANNEL_FIXTURES) + "/" + file);
    ASSERT_FALSE(plaintext.empty());
    EXPECT_EQ(DecodeChannelText(encrypted), plaintext);
  }
  EXPECT_EQ(ReadBytes(std::string(ZMBR_CHANNEL_PLAINTEXTS) + "/large/config/config.txt").size(),
            2500u);
  EXPECT_NE(AcquireCryptContext(), 0u);
  // A zero byte ends the text; an empty text stays empty.
  EXPECT_EQ(DecodeChannelText(std::string()), "");
  const std::string encrypted = ReadBytes(std::string(ZMBR_CHANNEL_FIXTURES) + "/both/custom.txt");
  EXPECT_EQ(DecodeChannelText(std::string(1, '\0') + encrypted), "");
}

TEST(ChannelIdentifiers, ParsesLinesAndSections) {
  const std::vector<std::string> lines =
      SplitChannelLines("top=1\r\n\r\n[a]x\n[b\nk=v=w\r[c]]\n]z[d]\nk=2");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(FindChannelEntry(lines, "", "top", "-"), "1");
  EXPECT_EQ(FindChannelEntry(lines, "b", "k", "-"), "v=w");  // "[b" runs to the line's end
  EXPECT_EQ(FindChannelEntry(lines, "d]", "k", "-"), "2");   // "]" before "[": to the end
  EXPECT_EQ(FindChannelEntry(lines, "a", "x", "-"), "-");
  EXPECT_EQ(FindChannelEntry(lines, "c", "k", "-"), "-");
}

TEST(ChannelIdentifiers, MitFileOpensOnlyExistingFiles) {
  CMitFile file;
  const std::wstring existing =
      WindowsPath(std::string(ZMBR_CHANNEL_FIXTURES) + "/both/custom.txt");
  EXPECT_TRUE(file.Open(existing));
  EXPECT_EQ(file.path(), existing);
  EXPECT_FALSE(file.Open(existing + L".absent"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(ReadChannelFile(existing + L".absent").empty());
}

}  // namespace
}  // namespace zmbr

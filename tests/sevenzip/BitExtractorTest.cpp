// The extraction layer on its own: the library it loads, the archives it
// refuses, and what it reports while it writes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ScopedCom.h"
#include "sevenzip/Bit7zLibrary.h"
#include "sevenzip/BitException.h"
#include "sevenzip/BitExtractor.h"
#include "sevenzip/DecodingThreads.h"

namespace zmbr {
namespace {

// Only builds a path and creates nothing on disk. GetTempPathW ends its answer with a backslash,
// so the name is appended directly. The process id keeps parallel runs apart: process 1234 with
// "empty" gets zmbr-sevenzip-1234-empty under the temp folder.
std::wstring FreshFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"zmbr-sevenzip-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         name;
}

// True for files and folders alike. A query that fails for whatever reason counts as absent.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns an empty string when the action finishes without throwing, so comparing with a message
// also proves that something was thrown. Exceptions of other types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const BitException& error) {
    return error.what();
  }
  return {};
}

// None of the three paths is absolute, and each is refused with 161 (ERROR_BAD_PATHNAME).
TEST(Bit7zLibrary, RefusesPathsThatASearchWouldResolve) {
  for (const wchar_t* path : {L"7zxa.dll", L"", L"sub\\7zxa.dll"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ErrorOf([&] { Bit7zLibrary library(path); }),
              "Cannot load 7-zip library (error 161)");
  }
  // An absolute path passes that check, so the error is now 126 (ERROR_MOD_NOT_FOUND) for the
  // missing file.
  EXPECT_EQ(ErrorOf([] { Bit7zLibrary library(L"C:\\no-such-folder\\7zxa.dll"); }),
            "Cannot load 7-zip library (error 126)");
}

// The 7z handler of the real library takes the decoding thread count (its
// settings interface is found and called through the right layout).
TEST(DecodingThreads, TheHandlerTakesTheCountWithinTheBound) {
  const UINT32 threads = DecodingThreadCount();
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, kMaxDecodingThreads);
  Bit7zLibrary library(ZMBR_SEVENZIP_LIBRARY);
  ScopedComPtr<sevenzip::IInArchive> archive;
  library.CreateObject(sevenzip::kClsidFormat7z, sevenzip::kIidInArchive, archive.ReceiveVoid());
  EXPECT_TRUE(SetDecodingThreads(archive.Get(), threads));
  EXPECT_TRUE(SetDecodingThreads(archive.Get(), 1));
  // Without an archive the answer is false, not a crash.
  EXPECT_FALSE(SetDecodingThreads(nullptr, threads));
}

TEST(BitExtractor, ReportsTheTotalThenRisingProgressUpToIt) {
  Bit7zLibrary library(ZMBR_SEVENZIP_LIBRARY);
  BitExtractor extractor(library, BitFormat::SevenZip);
  uint64_t total = 0;
  std::vector<uint64_t> progress;
  extractor.setTotalCallback([&](uint64_t value) { total = value; });
  extractor.setProgressCallback([&](uint64_t done) { progress.push_back(done); });
  const std::wstring out = FreshFolder(L"payload");
  extractor.extract(ZMBR_PAYLOAD_ARCHIVE_FILE, out);

  ASSERT_GT(total, 0u);
  ASSERT_FALSE(progress.empty());
  // Neighbouring reports may be equal; only a step backwards fails.
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_LE(progress[i - 1], progress[i]);
  EXPECT_EQ(progress.back(), total);
  EXPECT_TRUE(Exists(out + L"\\talvin.exe"));
}

// Entries without content must still appear on disk. The nested file also shows that its parent
// folder was made.
TEST(BitExtractor, EmptyFilesAndFoldersNeedNoBytes) {
  Bit7zLibrary library(ZMBR_SEVENZIP_LIBRARY);
  BitExtractor extractor(library, BitFormat::SevenZip);
  const std::wstring out = FreshFolder(L"empty");
  extractor.extract(std::wstring(ZMBR_SEVENZIP_FIXTURES) + L"\\empty.7z", out);
  EXPECT_TRUE(Exists(out + L"\\zero.txt"));
  EXPECT_TRUE(Exists(out + L"\\folder\\zero.dat"));
}

TEST(BitExtractor, RefusesAnItemThatWouldLeaveTheFolderAndWhatIsNoArchive) {
  Bit7zLibrary library(ZMBR_SEVENZIP_LIBRARY);
  BitExtractor extractor(library, BitFormat::SevenZip);
  // Extracts one level below the fresh folder, so an item climbing one level with ".." would still
  // land inside this test's own folder, where the check below looks for it.
  const std::wstring out = FreshFolder(L"escape") + L"\\inner";
  const std::string escape = ErrorOf(
      [&] { extractor.extract(std::wstring(ZMBR_SEVENZIP_FIXTURES) + L"\\escape.7z", out); });
  EXPECT_NE(escape.find("Invalid item path"), std::string::npos) << escape;
  EXPECT_FALSE(Exists(out + L"\\..\\outside.txt"));

  // The library itself is no archive.
  const std::string not_archive =
      ErrorOf([&] { extractor.extract(ZMBR_SEVENZIP_LIBRARY, FreshFolder(L"none")); });
  // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
  // message may go on after it.
  EXPECT_EQ(not_archive.rfind("Cannot open archive", 0), 0u) << not_archive;
}

}  // namespace
}  // namespace zmbr

// Payload extraction against the real 7-Zip library, the sample payload that
// the installer carries, real files and a real window with a message pump.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "engine/InstallCancellation.h"
#include "engine/PayloadExtraction.h"
#include "engine/WorkerMessages.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

using test::TempFolder;

// A top-level window that records every WM_INSTALL_PROGRESS posted to it.
class ProgressWindow {
 public:
  // Registering the class again for a later window in the same process fails, which does no harm:
  // CreateWindowExW finds the class by its name. The window is never shown; it exists only to
  // receive posted messages.
  ProgressWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &ProgressWindow::Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ZmbrProgressTestWindow";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"progress", WS_OVERLAPPEDWINDOW, 0, 0,
                              100, 100, nullptr, nullptr, window_class.hInstance, nullptr);
    // The pointer is stored only after creation, so messages sent during CreateWindowExW reach
    // Procedure without it. That is why Procedure tests it for null before use.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Windows lets only the creating thread destroy a window, so the object has to be built and
  // destroyed on the same thread.
  ~ProgressWindow() { DestroyWindow(window_); }
  // The window keeps the address of this object, and the destructor destroys the handle. A copy
  // would destroy it a second time and would never receive the values.
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  HWND handle() const { return window_; }
  const std::vector<int32_t>& values() const { return values_; }

  // Runs `work` on a thread of its own, as the installation worker does,
  // while this thread pumps messages; then delivers what is still queued.
  template <typename Work>
  void RunWorker(Work work) {
    // The flag is atomic because the worker sets it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    // The result is kept and checked only after the join: leaving the function with a joinable
    // std::thread would end the process. If the two minutes run out, the join still waits for the
    // work to end.
    const bool finished = test::WaitUntil([&] { return done.load(); }, std::chrono::minutes(2));
    // After the join the worker can post nothing more, so the loop below sees its last message.
    // The join also makes plain variables written inside `work` readable by the caller.
    worker.join();
    EXPECT_TRUE(finished);
    MSG message;
    // Without this last round, values posted just before the worker ended could be missing, and
    // tests that look at the final value would fail now and then.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
  }

 private:
  // Posted messages are dispatched on the thread that owns the window, so values_ is only touched
  // there and needs no lock.
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INSTALL_PROGRESS) {
      auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      EXPECT_EQ(lparam, 0);
      if (self != nullptr)
        self->values_.push_back(static_cast<int32_t>(wparam));
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  std::vector<int32_t> values_;
};

// The worker's layout: both resources below "tmp" of the installation folder.
struct WrittenPayload {
  std::wstring library;
  std::wstring archive;
};

// The installer's own payload, or a test archive of this program.
WrittenPayload WritePayload(const std::wstring& folder,
                            const wchar_t* archive_resource = kPackageResourceName,
                            const wchar_t* archive_name = L"InstallationFiles.7z") {
  // The "tmp" folder is not created here; the two write functions create the missing folders of
  // their target.
  WrittenPayload payload{folder + L"\\tmp\\7z.dll", folder + L"\\tmp\\" + archive_name};
  {
    // The handle has to close at the end of this block: while it is held the library cannot be
    // deleted, and a test below deletes it after extraction.
    ScopedHandle written;  // the library inflated, then left unlocked
    EXPECT_TRUE(
        WriteLibraryToFile(kLibraryResourceName, kPayloadResourceType, payload.library, written));
  }
  EXPECT_TRUE(WriteResourceToFile(archive_resource, kPayloadResourceType, payload.archive));
  return payload;
}

// Every expected file is in `installed` with the same bytes, and nothing else.
void ExpectSameFiles(const std::map<std::wstring, std::string>& expected,
                     const std::map<std::wstring, std::string>& installed) {
  // The loop below only finds files that are missing or different. Equal counts on top of that
  // rule out extra files.
  EXPECT_EQ(installed.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    auto found = installed.find(name);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(found, installed.end()) << WideToUtf8(name);
    // Comparing inside EXPECT_TRUE keeps whole binary files out of the failure message.
    EXPECT_TRUE(found->second == bytes) << WideToUtf8(name) << " differs";
  }
}

// The total is left at its default, since the extraction sets it. Base 3 and span 90 give a band
// from 3 to 3 + 90 = 93.
ExtractProgressState Progress(HWND window, int32_t base, int32_t span) {
  ExtractProgressState progress;
  progress.target_window = window;
  progress.base = base;
  progress.span = span;
  return progress;
}

TEST(ExtractArchive, InstallsSamplePayloadByteForByteWithProgressFrom3To93) {
  TempFolder folder;
  // The archive is unpacked into the same folder that holds "tmp", as in an installation, so the
  // two payload files have to be taken out of the result before it is compared.
  const WrittenPayload payload = WritePayload(folder.path());
  ProgressWindow window;
  ExtractProgressState progress = Progress(window.handle(), 3, 90);

  bool extracted = false;
  window.RunWorker([&] {
    extracted = ExtractArchive(payload.library, payload.archive, folder.path(), &progress);
  });
  ASSERT_TRUE(extracted);

  const auto expected = test::ReadTree(ZMBR_TEST_PAYLOAD_DIR);
  // These checks guard the sample itself: an empty or reduced sample would let the comparison pass
  // while proving little. They insist on a nested path with a non-ASCII name and on a file named
  // as empty.
  ASSERT_GT(expected.size(), 10u);
  ASSERT_TRUE(expected.count(L"talvin.exe"));
  ASSERT_TRUE(expected.count(L"res\\skin\\界面配置.xml"));
  ASSERT_TRUE(expected.count(L"res\\empty.dat"));
  auto installed = test::ReadTree(folder.path());
  installed.erase(L"tmp\\7z.dll");
  installed.erase(L"tmp\\InstallationFiles.7z");
  ExpectSameFiles(expected, installed);
  // The total is the sum of the unpacked sizes, not the size of the archive, so progress is
  // measured in bytes written out.
  EXPECT_EQ(progress.total, [&] {
    uint64_t sum = 0;
    for (const auto& file : expected)
      sum += file.second.size();
    return sum;
  }());

  const std::vector<int32_t>& values = window.values();
  ASSERT_FALSE(values.empty());
  // Values may repeat but must not fall, and none may leave the band.
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_GE(values[i], 3);
    EXPECT_LE(values[i], 93);
    if (i > 0) {
      EXPECT_GE(values[i], values[i - 1]) << "at " << i;
    }
  }
  // The last report has to reach the end of the band, 3 + 90, or the progress shown would stop
  // short of it.
  EXPECT_EQ(values.back(), 93);

  // The library is unloaded again: the worker can delete its file.
  EXPECT_TRUE(DeleteFileW(payload.library.c_str()));
  EXPECT_TRUE(DeleteFileW(payload.archive.c_str()));
}

// Packed as the payload is (solid, in independent blocks that the library
// decodes on several threads), with files larger than a block: every file
// arrives whole and in its place, and progress still climbs to the band's end.
TEST(ExtractArchive, FilesSpanningSeveralBlocksArriveByteForByte) {
  TempFolder folder;
  const WrittenPayload payload = WritePayload(folder.path(), L"TEST_BLOCKS_7Z", L"blocks.7z");
  ProgressWindow window;
  ExtractProgressState progress = Progress(window.handle(), 3, 90);

  bool extracted = false;
  window.RunWorker([&] {
    // The target is a folder of its own, so the library and archive below "tmp" do not show up in
    // the comparison.
    extracted = ExtractArchive(payload.library, payload.archive, folder / L"out", &progress);
  });
  ASSERT_TRUE(extracted);

  const auto expected = test::ReadTree(ZMBR_TEST_BLOCKS_DIR);
  ASSERT_EQ(expected.size(), 6u);
  // This keeps the fixture meaningful: 9u << 20 is 9,437,184 bytes, and a smaller file might no
  // longer span several blocks.
  ASSERT_GT(expected.at(L"big\\spans-three-blocks.bin").size(), 9u << 20);
  ExpectSameFiles(expected, test::ReadTree(folder / L"out"));
  const std::vector<int32_t>& values = window.values();
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.back(), 93);
}

TEST(ExtractArchive, PostsNothingWithoutWindowOrWithoutTotal) {
  TempFolder folder;
  const WrittenPayload payload = WritePayload(folder.path());
  ProgressWindow window;

  // Silent installation: the window exists but is not the target.
  ExtractProgressState progress = Progress(nullptr, 3, 90);
  bool extracted = false;
  window.RunWorker([&] {
    extracted = ExtractArchive(payload.library, payload.archive, folder / L"silent", &progress);
  });
  EXPECT_TRUE(extracted);
  EXPECT_TRUE(test::FileExists(folder / L"silent\\talvin.exe"));
  // The messages were pumped as in the other tests, so an empty list means that nothing was
  // posted, not that nothing was delivered.
  EXPECT_TRUE(window.values().empty());

  // An archive of empty files reports a total of 0.
  const std::wstring empty_archive = folder / L"tmp\\empty.7z";
  ASSERT_TRUE(WriteResourceToFile(L"TEST_EMPTY_7Z", kPayloadResourceType, empty_archive));
  // The same state, whose total the first extraction set.
  ASSERT_NE(progress.total, 0u);
  // The window is now the target, so the silence checked below can only come from the total of 0,
  // for which there is no share to work out.
  progress.target_window = window.handle();
  window.RunWorker([&] {
    extracted = ExtractArchive(payload.library, empty_archive, folder / L"empty", &progress);
  });
  EXPECT_TRUE(extracted);
  // The total left by the first extraction must be overwritten even by 0; a stale one would let
  // the second run report against the wrong sum.
  EXPECT_EQ(progress.total, 0u);
  EXPECT_TRUE(test::FileExists(folder / L"empty\\zero.txt"));
  EXPECT_TRUE(test::FileExists(folder / L"empty\\folder\\zero.dat"));
  EXPECT_TRUE(window.values().empty());
}

TEST(ExtractArchive, ProgressIsTheTruncatedShareOfTheBand) {
  ProgressWindow window;
  ExtractProgressState progress = Progress(window.handle(), 3, 90);
  // Five GiB does not fit in 32 bits, so a calculation that narrows the byte counts would give
  // wrong values here.
  const uint64_t five_gib = 5ull << 30;
  // The total has to be set before the first report, because each report is a share of it. No
  // archive is involved: the two callbacks are driven directly.
  OnExtractTotal(progress, five_gib);
  window.RunWorker([&] {
    // Six reports lead to four posts. One byte of five GiB still truncates to 3, and five_gib / 3
    // lands on 32 like the report before it, so those two are dropped.
    for (uint64_t done :
         {uint64_t{0}, uint64_t{1}, five_gib / 3 - 1, five_gib / 3, five_gib - 1, five_gib})
      OnExtractProgress(progress, done);
  });
  // five_gib / 3 is just under a third (29.99...: 32); just below the end
  // truncates to 92. A report that leaves the percentage where it was posts
  // nothing.
  EXPECT_EQ(window.values(), (std::vector<int32_t>{3, 32, 92, 93}));
}

TEST(ExtractArchive, ReplacesArchiveFilesAndLeavesOtherFiles) {
  TempFolder folder;
  const WrittenPayload payload = WritePayload(folder.path());
  // If the file were overwritten without being cut to its new length, the end of these 400,000
  // bytes would remain behind a shorter replacement.
  const std::string longer_client(400000, 'x');
  ASSERT_TRUE(test::WriteFileBytes(folder / L"talvin.exe", longer_client));
  CreateDirectoryW((folder / L"config").c_str(), nullptr);
  ASSERT_TRUE(test::WriteFileBytes(folder / L"config\\config.txt", "old channel"));
  // This file shares a folder with one that the archive replaces, so it shows that files are
  // replaced one by one and the folder is not emptied first.
  ASSERT_TRUE(test::WriteFileBytes(folder / L"config\\user.ini", "kept"));
  ASSERT_TRUE(test::WriteFileBytes(folder / L"user-notes.txt", "kept too"));
  ExtractProgressState progress = Progress(nullptr, 3, 90);

  // With no target window nothing is posted, so the call can run on the test's own thread without
  // a message pump.
  ASSERT_TRUE(ExtractArchive(payload.library, payload.archive, folder.path(), &progress));

  EXPECT_TRUE(test::ReadFileBytes(folder / L"talvin.exe") ==
              test::ReadFileBytes(std::wstring(ZMBR_TEST_PAYLOAD_DIR) + L"\\talvin.exe"));
  EXPECT_EQ(test::ReadFileBytes(folder / L"config\\config.txt"),
            test::ReadFileBytes(std::wstring(ZMBR_TEST_PAYLOAD_DIR) + L"\\config\\config.txt"));
  EXPECT_EQ(test::ReadFileBytes(folder / L"config\\user.ini"), "kept");
  EXPECT_EQ(test::ReadFileBytes(folder / L"user-notes.txt"), "kept too");
}

// Failures come back as false with the kit's message in the debug line; no
// exception leaves the operation.
struct FailureCase {
  // The two paths are given as functions because the cases are built before any test has a folder
  // or a written payload. The message is UTF-8 and only has to occur somewhere in the debug line.
  const char* name;
  std::wstring (*library)(const TempFolder&, const WrittenPayload&);
  std::wstring (*archive)(const TempFolder&, const WrittenPayload&);
  const char* message;
};

// This and WrittenArchive pass on the valid half of the payload, so that each case has only one
// bad input.
std::wstring WrittenLibrary(const TempFolder&, const WrittenPayload& payload) {
  return payload.library;
}
std::wstring WrittenArchive(const TempFolder&, const WrittenPayload& payload) {
  return payload.archive;
}

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

class ExtractArchiveFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ExtractArchiveFailure, ReturnsFalseWithTheKitsMessage) {
  const FailureCase& failure = GetParam();
  TempFolder folder;
  const WrittenPayload payload = WritePayload(folder.path());
  // The payload must be written before these calls, since DamagedArchive reads it to make its
  // altered copy.
  const std::wstring library = failure.library(folder, payload);
  const std::wstring archive = failure.archive(folder, payload);
  ExtractProgressState progress = Progress(nullptr, 3, 90);

  // Capturing starts after the preparation, so only lines from the extraction itself are counted.
  test::DebugOutputCapture capture;
  // Starting from true makes sure that a false below was returned by the call and is not just the
  // initial value.
  bool result = true;
  EXPECT_NO_THROW(result = ExtractArchive(library, archive, folder / L"out", &progress));
  EXPECT_FALSE(result);

  const std::vector<std::string> lines = capture.lines();
  // This has to be an ASSERT, because lines[0] is read next. It also requires that a failure is
  // reported exactly once.
  ASSERT_EQ(lines.size(), 1u);
  // The captured line is in the ANSI code page while the expected message is UTF-8, so both are
  // converted to wide text before they are compared.
  const std::wstring line = AnsiToWide(lines[0]);
  const std::wstring prefix = L"安装文件解压失败：";
  EXPECT_EQ(line.substr(0, prefix.size()), prefix) << WideToUtf8(line);
  EXPECT_NE(line.find(Utf8ToWide(failure.message)), std::wstring::npos) << WideToUtf8(line);
}

std::wstring MissingFile(const TempFolder& folder, const WrittenPayload&) {
  return folder / L"tmp\\missing.dll";
}
std::wstring TextAsLibrary(const TempFolder& folder, const WrittenPayload&) {
  test::WriteFileBytes(folder / L"tmp\\text.dll", "not a library");
  return folder / L"tmp\\text.dll";
}
// A bare name would leave the choice of folder to the loader's search. The case expects error 161,
// ERROR_BAD_PATHNAME, which differs from the 126 of a module that was not found: the path itself
// is refused.
std::wstring RelativeLibrary(const TempFolder&, const WrittenPayload&) {
  return L"7z.dll";
}
// version.dll is part of Windows, so it loads, but it exports no CreateObject. The failure
// therefore comes from looking up the function (error 127, ERROR_PROC_NOT_FOUND) and not from
// loading.
std::wstring LibraryWithoutCreateObject(const TempFolder&, const WrittenPayload&) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system) + L"\\version.dll";
}
// Bytes 4096 to 4607 are altered in a copy. XOR with a value other than zero changes every one of
// them, while the untouched header still lets the archive open, so the error comes up during
// unpacking.
std::wstring DamagedArchive(const TempFolder& folder, const WrittenPayload& payload) {
  std::string bytes = test::ReadFileBytes(payload.archive);
  // Past the 32-byte signature header, inside the packed data.
  for (size_t i = 4096; i < 4096 + 512 && i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  test::WriteFileBytes(folder / L"tmp\\damaged.7z", bytes);
  return folder / L"tmp\\damaged.7z";
}
// The file exists and can be read but lacks the 7z signature, which separates this case from
// MissingArchive although both expect the same message.
std::wstring NotAnArchive(const TempFolder& folder, const WrittenPayload&) {
  test::WriteFileBytes(folder / L"tmp\\plain.7z", std::string(100000, 'z'));
  return folder / L"tmp\\plain.7z";
}
std::wstring MissingArchive(const TempFolder& folder, const WrittenPayload&) {
  return folder / L"tmp\\missing.7z";
}
std::wstring EscapingArchive(const TempFolder& folder, const WrittenPayload&) {
  EXPECT_TRUE(
      WriteResourceToFile(L"TEST_ESCAPE_7Z", kPayloadResourceType, folder / L"tmp\\escape.7z"));
  return folder / L"tmp\\escape.7z";
}

// Two messages are matched only in part: the text file's error number is left open, and for the
// damaged archive only " error: " is required. The names serve as test names, so they may contain
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ExtractArchiveFailure,
    testing::Values(
        FailureCase{"MissingLibrary", MissingFile, WrittenArchive,
                    "Cannot load 7-zip library (error 126)"},
        FailureCase{"TextFileAsLibrary", TextAsLibrary, WrittenArchive,
                    "Cannot load 7-zip library (error "},
        FailureCase{"RelativeLibraryPath", RelativeLibrary, WrittenArchive,
                    "Cannot load 7-zip library (error 161)"},
        FailureCase{"LibraryWithoutCreateObject", LibraryWithoutCreateObject, WrittenArchive,
                    "Cannot get CreateObject (error 127)"},
        FailureCase{"DamagedArchive", WrittenLibrary, DamagedArchive, " error: "},
        FailureCase{"NotAnArchive", WrittenLibrary, NotAnArchive, "Cannot open archive"},
        FailureCase{"MissingArchive", WrittenLibrary, MissingArchive, "Cannot open archive"},
        FailureCase{"ItemPathLeavesFolder", WrittenLibrary, EscapingArchive, "Invalid item path"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(ExtractArchive, ItemThatWouldLeaveTheFolderIsNotWritten) {
  TempFolder folder;
  const WrittenPayload payload = WritePayload(folder.path());
  ASSERT_TRUE(
      WriteResourceToFile(L"TEST_ESCAPE_7Z", kPayloadResourceType, folder / L"tmp\\escape.7z"));
  // The parent folder is created beforehand so that the escaping file is not absent merely because
  // its folder did not exist. An item that climbs one level out of "deep\out" would land in
  // "deep".
  CreateDirectoryW((folder / L"deep").c_str(), nullptr);
  EXPECT_FALSE(ExtractArchive(payload.library, folder / L"tmp\\escape.7z", folder / L"deep\\out"));
  EXPECT_FALSE(test::FileExists(folder / L"deep\\outside.txt"));
}

// A cancelled installation stops the extraction at its next progress report
// or item, before anything more is written; the caller can tell why.
TEST(ExtractArchive, StopsWhenTheInstallationIsCancelled) {
  TempFolder folder;
  const WrittenPayload payload = WritePayload(folder.path());
  ExtractProgressState progress = Progress(nullptr, 3, 90);
  InstallCancellation cancellation;
  progress.cancellation = &cancellation;
  // The request is made before the extraction starts, so the very first check must stop it and the
  // result does not depend on timing.
  cancellation.Request();
  // Clearing the error first proves that ERROR_CANCELLED was set by the extraction and was not
  // left over from an earlier call.
  SetLastError(ERROR_SUCCESS);
  const bool extracted =
      ExtractArchive(payload.library, payload.archive, folder / L"out", &progress);
  // The code is saved at once, because later calls, including those made by the checks, may
  // overwrite it.
  const DWORD error = GetLastError();
  EXPECT_FALSE(extracted);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_TRUE(test::ReadTree(folder / L"out").empty());
}

TEST(WriteResourceToFile, CreatesFolderAndReplacesExistingFileWithoutTail) {
  TempFolder folder;
  // The packed library: a resource of more than one 64 KiB block.
  const std::string library = test::OwnResource(kLibraryResourceName);
  ASSERT_GT(library.size(), 1u << 16);
  // Neither "tmp" nor "nested" exists yet, so more than one folder level has to be created.
  const std::wstring target = folder / L"tmp\\nested\\7z.dll";

  ASSERT_TRUE(WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, target));
  EXPECT_TRUE(test::ReadFileBytes(target) == library);

  // The old file is twice as long as the new one, so a write that does not truncate would leave
  // half of it behind.
  ASSERT_TRUE(test::WriteFileBytes(target, std::string(library.size() * 2, 'L')));
  ASSERT_TRUE(WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, target));
  EXPECT_EQ(test::ReadFileBytes(target).size(), library.size());
  EXPECT_TRUE(test::ReadFileBytes(target) == library);
}

TEST(WriteResourceToFile, FailsForMissingResourceAndForHeldTarget) {
  TempFolder folder;
  EXPECT_FALSE(WriteResourceToFile(L"NO_SUCH_RESOURCE", kPayloadResourceType, folder / L"x.bin"));
  // A failed lookup must not leave an empty file, so the resource has to be found before the
  // target is created.
  EXPECT_FALSE(test::FileExists(folder / L"x.bin"));
  EXPECT_FALSE(WriteResourceToFile(kLibraryResourceName, L"NO_SUCH_TYPE", folder / L"y.bin"));

  const std::wstring target = folder / L"held.dll";
  ASSERT_TRUE(test::WriteFileBytes(target, "held"));
  // The holder only reads and lets others read, write and delete. The refusal below therefore
  // comes from how the write opens its target, not from the holder's own sharing mode.
  ScopedHandle holder(CreateFileW(target.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  EXPECT_FALSE(WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, target));
  holder.Reset();
  // The old contents are intact, so the failed attempt did not truncate the file.
  EXPECT_EQ(test::ReadFileBytes(target), "held");
}

// The library is carried compressed and written whole or not at all: a
// stream cut short, one with bytes after its end, one with a changed byte and
// a resource that is no zlib stream (the archive) inflate to nothing, and
// nothing is written.
TEST(WriteLibraryToFile, WritesOnlyAStreamThatInflatesWhole) {
  const std::string packed = test::OwnResource(kLibraryResourceName);
  std::vector<char> library;
  ASSERT_TRUE(InflateLibrary(packed, library));
  // "MZ" opens every Windows executable and DLL, so the inflated bytes are a library and not just
  // any output.
  EXPECT_EQ(std::string(library.data(), 2), "MZ");
  std::string changed = packed;
  // One flipped bit may still decode to something; the checksum at the end of a zlib stream is
  // what then exposes it.
  changed[changed.size() / 2] ^= 0x10;
  // Cutting the last byte touches only that checksum, so the stream is refused even though all the
  // library's data is there.
  for (const std::string& damaged : {packed.substr(0, packed.size() - 1), packed + "x", changed,
                                     test::OwnResource(kPackageResourceName)}) {
    EXPECT_FALSE(InflateLibrary(damaged, library));
    // The vector still held the good library when the loop began, so being empty shows that a
    // failure clears it and the caller cannot use old or partial bytes.
    EXPECT_TRUE(library.empty());
  }

  TempFolder folder;
  const std::wstring target = folder / L"tmp\\7z.dll";
  ScopedHandle locked;
  // The archive resource exists, so the lookup succeeds and the failure comes from inflating it,
  // as ERROR_INVALID_DATA confirms.
  EXPECT_FALSE(WriteLibraryToFile(kPackageResourceName, kPayloadResourceType, target, locked));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(locked);
  EXPECT_FALSE(test::FileExists(target));
}

TEST(WriteResourceToFile, LockedLibraryCannotBeSwappedButLoads) {
  TempFolder folder;
  const WrittenPayload payload = WritePayload(folder.path());
  const std::wstring library = folder / L"tmp\\locked\\7z.dll";
  ScopedHandle locked;
  // On success the lock is handed to the caller and lasts as long as the handle, which leaves no
  // gap between writing the library and loading it.
  ASSERT_TRUE(WriteLibraryToFile(kLibraryResourceName, kPayloadResourceType, library, locked));
  ASSERT_TRUE(locked);

  // Writers, deleters and renamers are shut out while the lock is held.
  ScopedHandle writer(CreateFileW(library.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_FALSE(DeleteFileW(library.c_str()));
  EXPECT_FALSE(MoveFileW(library.c_str(), (folder / L"tmp\\moved.dll").c_str()));
  // Even the program's own writer is shut out, so the lock has to be released before the library
  // can be written again.
  EXPECT_FALSE(WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, library));

  // The loader still opens it.
  ExtractProgressState progress = Progress(nullptr, 3, 90);
  EXPECT_TRUE(ExtractArchive(library, payload.archive, folder / L"out", &progress));
  locked.Reset();
  // Deleting works once the lock is gone, which also shows that the extraction did not keep the
  // library loaded.
  EXPECT_TRUE(DeleteFileW(library.c_str()));
}

}  // namespace
}  // namespace zmbr

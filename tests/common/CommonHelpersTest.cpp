// The owner template and the shared Win32 chores that every layer builds on.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/DirectoryWalk.h"
#include "common/FolderCreation.h"
#include "common/ResourceBytes.h"
#include "common/ScopedHandle.h"
#include "common/ScopedOwner.h"

namespace zmbr {
namespace {

// Counts what the owner frees, so that double frees and leaks both show.
std::vector<int>& Freed() {
  // One list for the whole process: a test that compares it has to clear it first.
  static std::vector<int> freed;
  return freed;
}
// Passed to the owner as a template argument, so it cannot carry state of its own and records into
// the shared list. The -1 beside it in the traits is the empty value, which is why the tests use
// only positive numbers.
void FreeCounted(int value) {
  Freed().push_back(value);
}
using ScopedCounted = ScopedOwner<OwnerTraits<int, FreeCounted, -1>>;

// Each value has its own number, so the list shows both what was freed and in which order: 3 on
// move assignment, 4 on the second Receive, 1 at the end of the scope.
TEST(ScopedOwner, FreesExactlyOnceWhateverPathTheValueTakes) {
  Freed().clear();
  {
    ScopedCounted first(1);
    ScopedCounted second(std::move(first));  // moved: only `second` frees
    EXPECT_FALSE(first);
    EXPECT_EQ(second.Get(), 1);

    ScopedCounted third(3);
    third = std::move(second);  // 3 freed now, 1 moves on
    EXPECT_EQ(Freed(), std::vector<int>{3});

    // Freeing here would leave the owner holding a dead value and free 1 a second time at the end
    // of the scope.
    third.Reset(third.Get());  // the value it already holds: not freed
    EXPECT_EQ(Freed(), std::vector<int>{3});

    // Starts empty, so the first Receive has nothing to free; the second one frees the 4.
    ScopedCounted fourth;
    *fourth.Receive() = 4;
    *fourth.Receive() = 5;  // Receive frees what was held
    EXPECT_EQ(Freed(), (std::vector<int>{3, 4}));

    const int released = fourth.Release();  // the caller owns it now
    EXPECT_EQ(released, 5);
    EXPECT_FALSE(fourth.IsValid());
  }
  // At the closing brace only `third` still holds something, the 1 that began in `first`. The
  // released 5 must not appear.
  EXPECT_EQ(Freed(), (std::vector<int>{3, 4, 1}));
}

// Win32 reports failure in both ways: CreateEventW returns null, CreateFileW returns
// INVALID_HANDLE_VALUE.
TEST(ScopedHandle, NullAndInvalidHandleValueAreBothNothing) {
  EXPECT_FALSE(ScopedHandle(nullptr));
  EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE));
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  // Copied out first, because the owner is empty after Reset and could not name the closed handle.
  HANDLE raw = event.Get();
  event.Reset();
  // Closed: the handle no longer names the event.
  EXPECT_FALSE(SetEvent(raw));
}

// Gives each test an empty folder of its own under the temporary path and removes it afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps test programs that run side by side apart. Tests within one process
    // share the name, and CreateDirectoryW fails on an existing folder, so anything TearDown
    // leaves behind stops the next test in SetUp.
    root_ = std::wstring(temp) + L"zmbr-common-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  }
  void TearDown() override {
    // Small fixed trees: removed by name.
    for (const wchar_t* file :
         {L"\\a\\b\\c\\note.txt", L"\\file.txt", L"\\walk\\one.txt", L"\\walk\\two.dat"})
      DeleteFileW((root_ + file).c_str());
    // Deepest first, since RemoveDirectoryW takes only empty folders; the empty string at the end
    // is the root itself. A test that creates a new name must add it to these lists.
    for (const wchar_t* folder : {L"\\a\\b\\c", L"\\a\\b", L"\\a", L"\\walk\\sub", L"\\walk", L""})
      RemoveDirectoryW((root_ + folder).c_str());
  }
  // Creates an empty file. A failed ASSERT here leaves only this helper, and the calling test
  // carries on.
  void WriteFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  static bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so testing the directory bit alone would take a
    // missing path for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::wstring root_;
};

TEST_F(TempFolderTest, CreateFolderTreeMakesEveryMissingFolderAndOnlyAbsoluteOnes) {
  EXPECT_TRUE(CreateFolderTree(root_ + L"\\a\\b\\c\\"));
  EXPECT_TRUE(IsFolder(root_ + L"\\a\\b\\c"));
  EXPECT_TRUE(CreateFolderTree(root_ + L"\\a\\b"));  // already there

  WriteFile(root_ + L"\\file.txt");
  EXPECT_FALSE(CreateFolderTree(root_ + L"\\file.txt"));  // a file is no folder
  EXPECT_FALSE(CreateFolderTree(root_ + L"\\file.txt\\below"));

  // Relative and drive-relative paths would resolve against the current
  // folder or drive: refused without creating anything.
  for (const wchar_t* path : {L"zmbr-relative", L"\\zmbr-drive-relative", L"C:zmbr", L""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(CreateFolderTree(path));
    // Read before any other system call can overwrite the error code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  }
  EXPECT_EQ(GetFileAttributesW(L"zmbr-relative"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(TempFolderTest, DirectoryWalkListsEntriesWithoutDotsAndStopsWhenAsked) {
  ASSERT_TRUE(CreateFolderTree(root_ + L"\\walk\\sub"));
  WriteFile(root_ + L"\\walk\\one.txt");
  WriteFile(root_ + L"\\walk\\two.dat");

  std::vector<std::wstring> names;
  EXPECT_TRUE(ForEachDirectoryEntry(root_ + L"\\walk", [&](const WIN32_FIND_DATAW& entry) {
    names.push_back(entry.cFileName);
    return true;
  }));
  // The order of the entries depends on the file system, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one.txt", L"sub", L"two.dat"}));

  names.clear();
  // Stopping early is not an error: the callback returns false, yet the walk reports true. The
  // pattern keeps out `sub` and two.dat.
  EXPECT_TRUE(ForEachDirectoryEntry(
      root_ + L"\\walk",
      [&](const WIN32_FIND_DATAW& entry) {
        names.push_back(entry.cFileName);
        return false;
      },
      L"*.txt"));
  EXPECT_EQ(names, std::vector<std::wstring>{L"one.txt"});

  // A folder that cannot be opened gives false without a single call of the callback.
  EXPECT_FALSE(ForEachDirectoryEntry(root_ + L"\\missing", [](const WIN32_FIND_DATAW&) {
    ADD_FAILURE() << "nothing to visit";
    return true;
  }));
}

TEST(ResourceBytes, ReadsTheMappedBytesOrNothing) {
  // The null module means the running test program, so this resource must be linked into it. Its
  // length is compared as well: three bytes, no terminating zero.
  EXPECT_EQ(ReadResourceBytes(nullptr, L"COMMON_TEST_BYTES", L"COMMON_TEST"),
            std::string_view("abc"));
  EXPECT_TRUE(ReadResourceBytes(nullptr, L"NO_SUCH_RESOURCE", L"COMMON_TEST").empty());
}

}  // namespace
}  // namespace zmbr

// A delta of `zstd --patch-from` applied through held handles, and the
// SHA-256 digests of bytes and of held files. The deltas are Debian's zstd's
// own output, made at build time (make-delta-fixture.py).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"
#include "engine/FileDelta.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr {
namespace {

using test::ReadFileBytes;
using test::TempFolder;

// Feeds fixture files through the digest functions and through ApplyFileDelta, and compares the
// results with known digests, statuses and bytes. The helpers name a fixture, parse a digest and
// open the two kinds of handle. The digest test hashes the same bytes once through a file handle
// and once from memory. The delta test copies an installed file into a fresh folder, applies a
// delta from that handle into a new file beside it, closes both handles, and then reads the files
// back by path.
std::wstring Fixture(const wchar_t* name) {
  return std::wstring(ZMBR_DELTA_FIXTURES) + L"/" + name;
}

// A text that fails to parse is recorded as a test failure, but the function still returns,
// because a fatal ASSERT cannot be used in a function that returns a value.
Sha256Digest DigestFromHex(const std::string& hex) {
  Sha256Digest digest{};
  EXPECT_TRUE(ParseSha256(hex, digest)) << hex;
  return digest;
}

// Opened as the installer holds an installed file: read, nobody may write.
ScopedHandle OpenForReading(const std::wstring& path) {
  return ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// CREATE_NEW fails if the file already exists, and share mode 0 keeps every other open out until
// this handle is closed.
ScopedHandle CreateBeside(const std::wstring& path) {
  return ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(FileDelta, KnownDigestsOfHeldFilesAndBytes) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string bytes;
    const char* sha256;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read of the file and than one piece of the hash.
      {"a million a", ReadFileBytes(Fixture(L"million-a.bin")),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses this path. The handle from the case before is closed at the end of its
    // iteration; left open, it would block the rewrite, as it shares reading only.
    const std::wstring path = folder / L"file.bin";
    ASSERT_TRUE(test::WriteFileBytes(path, c.bytes));
    ScopedHandle file = OpenForReading(path);
    ASSERT_TRUE(file);
    // The digest is of the whole file wherever the handle's pointer stands.
    SetFilePointer(file.Get(), 0, nullptr, FILE_END);
    Sha256Digest of_file{};
    ASSERT_TRUE(Sha256OfFile(file.Get(), of_file));
    EXPECT_EQ(Sha256Hex(of_file), c.sha256);
    Sha256Digest of_bytes{};
    ASSERT_TRUE(Sha256OfBytes(c.bytes.data(), c.bytes.size(), of_bytes));
    EXPECT_EQ(Sha256Hex(of_bytes), c.sha256);
  }
}

TEST(FileDelta, ParsesOnlySixtyFourHexDigits) {
  // Upper and lower case are mixed on purpose: both must parse.
  const std::string hex = "BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  Sha256Digest digest{};
  ASSERT_TRUE(ParseSha256(hex, digest));
  // Digits are taken in pairs from the left: "BA" becomes byte 0 and the final "ad" byte 31.
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
  // In order: 63 digits, 65 digits, 64 characters of which the first is no hex digit, and nothing.
  for (const std::string& bad : {hex.substr(1), hex + "0", "g" + hex.substr(1), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSha256(bad, digest));
  }
}

TEST(FileDelta, MakesTheNewFileOnlyFromItsOwnInstalledFileAndDigest) {
  const std::string old_bytes = ReadFileBytes(Fixture(L"old.bin"));
  const std::string new_bytes = ReadFileBytes(Fixture(L"new.bin"));
  const Sha256Digest new_digest = DigestFromHex(ReadFileBytes(Fixture(L"new.sha256")));
  ASSERT_FALSE(old_bytes.empty());
  ASSERT_NE(old_bytes, new_bytes);
  Sha256Digest other_digest = new_digest;
  // One flipped bit leaves the first 17 bytes equal, so a comparison of only the start of the
  // digest would miss it.
  other_digest[17] ^= 1;
  struct Case {
    const char* name;
    const wchar_t* installed;
    const wchar_t* delta;
    const Sha256Digest& expected;
    DeltaStatus status;
  };
  const Case cases[] = {
      {"the installed version", L"old.bin", L"new.delta", new_digest, DeltaStatus::kApplied},
      {"another expected digest", L"old.bin", L"new.delta", other_digest,
       DeltaStatus::kDigestMismatch},
      {"an installed file changed since", L"other.bin", L"new.delta", new_digest,
       DeltaStatus::kDecodeFailed},
      // Without zstd's own checksum only the digest tells the bytes apart.
      {"changed since, delta without checksum", L"other.bin", L"unchecked.delta", new_digest,
       DeltaStatus::kDigestMismatch},
      {"a damaged delta", L"old.bin", L"damaged.delta", new_digest, DeltaStatus::kDecodeFailed},
      {"a truncated delta", L"old.bin", L"truncated.delta", new_digest, DeltaStatus::kNotADelta},
      {"two frames", L"old.bin", L"twice.delta", new_digest, DeltaStatus::kNotADelta},
      {"no delta at all", L"old.bin", L"new.bin", new_digest, DeltaStatus::kNotADelta},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since CreateBeside refuses an output file left by an earlier
    // one.
    TempFolder folder;
    const std::wstring installed_path = folder / L"talvin.exe";
    const std::string installed_bytes = ReadFileBytes(Fixture(c.installed));
    ASSERT_TRUE(test::WriteFileBytes(installed_path, installed_bytes));
    DeltaStatus status = DeltaStatus::kApplied;
    DWORD error = 0;
    {
      // The handles live only in this block: the output is shared with nobody, so it can be read
      // back by path only after they close.
      ScopedHandle installed = OpenForReading(installed_path);
      ScopedHandle output = CreateBeside(folder / L"talvin.exe.new");
      ASSERT_TRUE(installed && output);
      status = ApplyFileDelta(installed.Get(), ReadFileBytes(Fixture(c.delta)), output.Get(),
                              c.expected, error);
    }
    // Names are compared so that a failure is readable; the std::string makes it compare text, not
    // pointers.
    EXPECT_EQ(DeltaStatusName(status), std::string(DeltaStatusName(c.status))) << "error " << error;
    // Checked for failing cases too: no outcome may alter the installed file.
    EXPECT_EQ(ReadFileBytes(installed_path), installed_bytes) << "the installed file changed";
    if (c.status == DeltaStatus::kApplied) {
      // EXPECT_TRUE keeps the binary contents out of the failure message.
      EXPECT_TRUE(ReadFileBytes(folder / L"talvin.exe.new") == new_bytes);
    }
  }
}

}  // namespace
}  // namespace zmbr

// Both built installers carry the payload archive and the 7-Zip library of
// their own machine type (read as data, whichever build's test runs).
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "common/ResourceBytes.h"
#include "common/TextConversion.h"
#include "engine/PayloadExtraction.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

struct Installer {
  std::wstring path;
  WORD machine;
  // The archive this build packed; the i686 one is packed by its own build.
  std::wstring archive;
  // The 7-Zip library of this build's dependencies (the same build only).
  std::wstring library;
};

void PrintTo(const Installer& installer, std::ostream* out) {
  *out << WideToUtf8(installer.path);
}

std::string ModuleResource(HMODULE module, const wchar_t* name) {
  return std::string(ReadResourceBytes(module, name, kPayloadResourceType));
}

class InstallerPayload : public testing::TestWithParam<Installer> {};

TEST_P(InstallerPayload, CarriesArchiveAndLibraryOfItsMachine) {
  HMODULE module = LoadLibraryExW(GetParam().path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "build both targets first";

  const std::string archive = ModuleResource(module, kPackageResourceName);
  if (!GetParam().archive.empty()) {
    EXPECT_TRUE(archive == test::ReadFileBytes(GetParam().archive));
  }
  EXPECT_EQ(archive.substr(0, 6), std::string("7z\xBC\xAF\x27\x1C", 6));

  // Carried compressed: what it inflates to is the library, byte for byte.
  std::vector<char> library;
  ASSERT_TRUE(InflateLibrary(ModuleResource(module, kLibraryResourceName), library));
  if (!GetParam().library.empty()) {
    EXPECT_TRUE(std::string(library.begin(), library.end()) ==
                test::ReadFileBytes(GetParam().library));
  }
  ASSERT_GT(library.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(library.data());
  ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32), library.size());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(library.data() + dos->e_lfanew);
  EXPECT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->FileHeader.Machine, GetParam().machine);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
  FreeLibrary(module);
}

// The shipped installer, and the x86_64 build's own where it is another one:
// the i686 build's own is a copy of the shipped one, whose archive it built.
std::vector<Installer> BothTargets() {
#ifdef _WIN64
  return {Installer{ZMBR_I686_INSTALLER, IMAGE_FILE_MACHINE_I386, L"", L""},
          Installer{test::ProgramFolder() + L"ZMBRClientInstaller.exe", IMAGE_FILE_MACHINE_AMD64,
                    ZMBR_PAYLOAD_ARCHIVE_FILE, ZMBR_SEVENZIP_DLL_FILE}};
#else
  return {Installer{ZMBR_I686_INSTALLER, IMAGE_FILE_MACHINE_I386, ZMBR_PAYLOAD_ARCHIVE_FILE,
                    ZMBR_SEVENZIP_DLL_FILE}};
#endif
}

INSTANTIATE_TEST_SUITE_P(BothTargets,
                         InstallerPayload,
                         testing::ValuesIn(BothTargets()),
                         [](const testing::TestParamInfo<Installer>& info) {
                           return info.param.machine == IMAGE_FILE_MACHINE_I386
                                      ? std::string("i686")
                                      : std::string("x86_64");
                         });

}  // namespace
}  // namespace zmbr

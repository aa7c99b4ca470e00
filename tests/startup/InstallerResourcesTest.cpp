// What the installer executables carry: the manifest that asks for
// administrator rights, the configuration document byte for byte, the version
// resource, the icon, and the GUI subsystem of the right machine type.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>
#include <string>

#include "common/ResourceBytes.h"
#include "common/ScopedGdi.h"
#include "common/ScopedHandle.h"
#include "common/ScopedOwner.h"
#include "common/TextConversion.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

struct Installer {
  std::wstring path;
  WORD machine;
};

void PrintTo(const Installer& installer, std::ostream* out) {
  *out << WideToUtf8(installer.path);
}

std::string ReadResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return std::string(ReadResourceBytes(module, name, type));
}

std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream in(WideToUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class InstallerResources : public testing::TestWithParam<Installer> {};

TEST_P(InstallerResources, CarriesManifestConfigurationAndVersion) {
  const Installer& installer = GetParam();
  // Headers first: a PE32(+) GUI program for the expected machine.
  const std::string image = ReadFileBytes(installer.path);
  ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER)) << "missing: build both targets first";
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, installer.machine);
  const WORD subsystem =
      installer.machine == IMAGE_FILE_MACHINE_I386
          ? nt->OptionalHeader.Subsystem
          : reinterpret_cast<const IMAGE_NT_HEADERS64*>(nt)->OptionalHeader.Subsystem;
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  HMODULE module = LoadLibraryExW(installer.path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);

  const std::string manifest = ReadResource(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_NE(manifest.find(R"(level="requireAdministrator")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"), std::string::npos);  // 10/11
  EXPECT_NE(manifest.find("35138b9a-5d96-4fbd-8e2d-a2440225f93a"), std::string::npos);  // 7

  const std::string configuration =
      ReadResource(module, L"INSTALLATION_CONFIGURE", L"INSTALLATION_CONFIGURE");
  EXPECT_EQ(configuration, ReadFileBytes(ZMBR_CONFIGURATION_JSON));
  EXPECT_NE(configuration.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";

  EXPECT_NE(FindResourceW(module, L"ICON_LOGO", RT_GROUP_ICON), nullptr);

  const std::string version = ReadResource(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  ASSERT_GE(version.size(), 40u + sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  std::string copy = version;
  ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(20, 7));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1104));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(20, 7));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 1104));
  FreeLibrary(module);
}

// The shipped installer, and the x86_64 build's own where it is another one:
// the i686 build's own is a copy of the shipped one.
std::vector<Installer> BothTargets() {
  std::vector<Installer> installers{{ZMBR_I686_INSTALLER, IMAGE_FILE_MACHINE_I386}};
#ifdef _WIN64
  installers.push_back(
      {test::ProgramFolder() + L"ZMBRClientInstaller.exe", IMAGE_FILE_MACHINE_AMD64});
#endif
  return installers;
}

INSTANTIATE_TEST_SUITE_P(BothTargets,
                         InstallerResources,
                         testing::ValuesIn(BothTargets()),
                         [](const testing::TestParamInfo<Installer>& info) {
                           return info.param.machine == IMAGE_FILE_MACHINE_I386
                                      ? std::string("i686")
                                      : std::string("x86_64");
                         });

// Both programs start from a downloads folder with administrator rights:
// every DLL that the loader resolves before the first TLS callback restricts
// the search must be one Windows always takes from the system folder, and no
// more than the start needs: kernel32 and the C runtime. Every other library
// (the system's own too, whose imports Wine does not take from there) is
// loaded on first use, after the restriction, by its full path.
class ProgramImports : public testing::TestWithParam<Installer> {};

TEST_P(ProgramImports, OnlyKernel32AndTheRuntimeAtStart) {
  const Installer& installer = GetParam();
  HMODULE module = LoadLibraryExW(installer.path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // An image resource is mapped in image layout; the low bits mark the kind.
  const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(module) & ~3);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt32 = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const auto* nt64 = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY* directories = installer.machine == IMAGE_FILE_MACHINE_I386
                                                ? nt32->OptionalHeader.DataDirectory
                                                : nt64->OptionalHeader.DataDirectory;

  auto lower = [](std::string name) {
    for (char& c : name)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
  };
  std::set<std::string> imported;
  const auto& imports = directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(imports.VirtualAddress, 0u);
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry)
    imported.insert(lower(reinterpret_cast<const char*>(base + entry->Name)));
  EXPECT_EQ(imported, (std::set<std::string>{"kernel32.dll", "msvcrt.dll"}));

  // GNU ld leaves the delay-import directory entry empty, but the names that
  // the delay-load helper passes to LoadLibrary stand in the image.
  const std::string image = ReadFileBytes(installer.path);
  for (const char* dll :
       {"crypt32.dll", "bcrypt.dll", "gdiplus.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
        "shell32.dll", "shlwapi.dll", "ole32.dll", "ws2_32.dll"}) {
    EXPECT_EQ(imported.count(dll), 0u) << dll;
    EXPECT_NE(image.find(dll), std::string::npos) << dll;
  }
  FreeLibrary(module);
}

using ScopedIcon = ScopedOwner<OwnerTraits<HICON, DestroyIcon>>;

// An entry of an RT_GROUP_ICON resource (GRPICONDIRENTRY).
#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width;  // 0 for 256 pixels
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The images of the programs' icon make icons of their own sizes, as the
// shell and the window (16 and 32 pixels) load them: 48 and 64 pixels are
// stored as PNG, 16 and 32 as bitmaps. The 256-pixel image is a PNG of 16
// bits per channel (as ImageMagick draws it), which Wine 8 does not read.
class ProgramIcon : public testing::TestWithParam<Installer> {};

TEST_P(ProgramIcon, ImagesLoadAtTheirSizes) {
  const ScopedModule module(LoadLibraryExW(
      GetParam().path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module);
  const std::string group = ReadResource(module.Get(), L"ICON_LOGO", RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, sizeof count);
  ASSERT_EQ(group.size(), 6u + count * sizeof(IconGroupEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    IconGroupEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    if (entry.width == 0)
      continue;
    const int size = entry.width;
    std::string image = ReadResource(module.Get(), MAKEINTRESOURCEW(entry.id), RT_ICON);
    ScopedIcon icon(CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()),
                                             static_cast<DWORD>(image.size()), TRUE, 0x00030000,
                                             size, size, LR_DEFAULTCOLOR));
    EXPECT_TRUE(icon) << size << " pixels";
    if (!icon)
      continue;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon.Get(), &info));
    ScopedGdiObject<HBITMAP> colour(info.hbmColor);
    ScopedGdiObject<HBITMAP> mask(info.hbmMask);
    BITMAP bitmap{};
    ASSERT_TRUE(GetObjectW(colour.Get(), sizeof bitmap, &bitmap));
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmHeight, size);
    sizes.insert(size);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64}));
}

std::string ProgramName(const testing::TestParamInfo<Installer>& info) {
  const std::wstring& path = info.param.path;
  const bool uninstaller = path.size() >= 13 && path.substr(path.size() - 13) == L"Uninstall.exe";
  return std::string(info.param.machine == IMAGE_FILE_MACHINE_I386 ? "i686_" : "x86_64_") +
         (uninstaller ? "uninstaller" : "installer");
}

// Both programs of both builds.
std::vector<Installer> BothProgramsOfBothBuilds() {
  std::vector<Installer> programs{{ZMBR_I686_INSTALLER, IMAGE_FILE_MACHINE_I386},
                                  {ZMBR_I686_UNINSTALLER, IMAGE_FILE_MACHINE_I386}};
#ifdef _WIN64
  programs.push_back(
      {test::ProgramFolder() + L"ZMBRClientInstaller.exe", IMAGE_FILE_MACHINE_AMD64});
  programs.push_back({test::ProgramFolder() + L"Uninstall.exe", IMAGE_FILE_MACHINE_AMD64});
#endif
  return programs;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms,
                         ProgramImports,
                         testing::ValuesIn(BothProgramsOfBothBuilds()),
                         ProgramName);
INSTANTIATE_TEST_SUITE_P(BothPrograms,
                         ProgramIcon,
                         testing::ValuesIn(BothProgramsOfBothBuilds()),
                         ProgramName);

}  // namespace
}  // namespace zmbr

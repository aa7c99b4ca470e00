// Both installers, the shipped i686 one and the x86_64 one that the tests
// run, read as files: their headers ask for address-space randomisation and
// non-executable data (and for i686 no exception handler), no section is both
// writable and executable, the stack protector is linked in, and no path of
// the machine that built them is left in their bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

struct PeFacts {
  bool parsed = false;
  WORD machine = 0;
  WORD characteristics = 0;
  WORD dll_characteristics = 0;
  DWORD relocations_size = 0;
  std::vector<std::string> writable_executable_sections;
  // The load configuration's DependentLoadFlags, when it has the field.
  std::optional<WORD> dependent_load_flags;
};

// Where the load configuration lies, and where its DependentLoadFlags.
struct LoadConfigurationPlace {
  DWORD rva = 0;
  DWORD size = 0;
  size_t flags_offset = 0;
};

// DependentLoadFlags is the word after CSDVersion, "Reserved1" in MinGW's
// headers.
template <typename OptionalHeader, typename LoadConfiguration>
void ReadOptional(const OptionalHeader& header, PeFacts& facts, LoadConfigurationPlace& place) {
  facts.dll_characteristics = header.DllCharacteristics;
  if (header.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_BASERELOC)
    facts.relocations_size = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;
  if (header.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG) {
    place.rva = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].VirtualAddress;
    place.size = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].Size;
    place.flags_offset = offsetof(LoadConfiguration, Reserved1);
  }
}

PeFacts ReadPe(const std::string& bytes) {
  PeFacts facts;
  if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
    return facts;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
      static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > bytes.size())
    return facts;
  const char* nt = bytes.data() + dos->e_lfanew;
  if (*reinterpret_cast<const DWORD*>(nt) != IMAGE_NT_SIGNATURE)
    return facts;
  const auto* file = reinterpret_cast<const IMAGE_FILE_HEADER*>(nt + sizeof(DWORD));
  facts.machine = file->Machine;
  facts.characteristics = file->Characteristics;
  const char* optional = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
  const WORD magic = *reinterpret_cast<const WORD*>(optional);
  LoadConfigurationPlace load_configuration;
  if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    ReadOptional<IMAGE_OPTIONAL_HEADER64, IMAGE_LOAD_CONFIG_DIRECTORY64>(
        *reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(optional), facts, load_configuration);
  else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    ReadOptional<IMAGE_OPTIONAL_HEADER32, IMAGE_LOAD_CONFIG_DIRECTORY32>(
        *reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(optional), facts, load_configuration);
  else
    return facts;
  const char* sections = optional + file->SizeOfOptionalHeader;
  if (sections + file->NumberOfSections * sizeof(IMAGE_SECTION_HEADER) >
      bytes.data() + bytes.size())
    return facts;
  for (WORD i = 0; i < file->NumberOfSections; ++i) {
    const auto* section =
        reinterpret_cast<const IMAGE_SECTION_HEADER*>(sections + i * sizeof(IMAGE_SECTION_HEADER));
    const DWORD flags = section->Characteristics;
    if ((flags & IMAGE_SCN_MEM_WRITE) && (flags & IMAGE_SCN_MEM_EXECUTE))
      facts.writable_executable_sections.emplace_back(
          reinterpret_cast<const char*>(section->Name),
          strnlen(reinterpret_cast<const char*>(section->Name), IMAGE_SIZEOF_SHORT_NAME));
    // The field counts only when the structure's own size reaches past it.
    const DWORD rva = load_configuration.rva;
    if (rva != 0 && rva >= section->VirtualAddress &&
        rva - section->VirtualAddress < section->SizeOfRawData) {
      const size_t at = section->PointerToRawData + (rva - section->VirtualAddress);
      const size_t field = at + load_configuration.flags_offset;
      if (field + sizeof(WORD) <= bytes.size() && at + sizeof(DWORD) <= bytes.size()) {
        DWORD declared = 0;
        std::memcpy(&declared, bytes.data() + at, sizeof(declared));
        WORD flags = 0;
        std::memcpy(&flags, bytes.data() + field, sizeof(flags));
        if (declared >= load_configuration.flags_offset + sizeof(WORD) &&
            load_configuration.size >= load_configuration.flags_offset + sizeof(WORD))
          facts.dependent_load_flags = flags;
      }
    }
  }
  facts.parsed = true;
  return facts;
}

bool Contains(const std::string& bytes, const std::string& text) {
  return bytes.find(text) != std::string::npos;
}

// The text as UTF-16LE bytes, the form of wide strings in the file.
std::string Utf16Bytes(const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

// Paths of the build machine, from the build settings; the ones of this
// machine (not the generic "/tmp/", "/home/", "/root/") in their Windows
// spelling as well.
std::vector<std::string> BuildMachinePaths() {
  std::vector<std::string> paths;
  std::string list = ZMBR_BUILD_MACHINE_PATHS;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find('|', start);
    if (end == std::string::npos)
      end = list.size();
    if (end > start)
      paths.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  const size_t count = paths.size();
  for (size_t i = 0; i < count; ++i) {
    if (paths[i].back() == '/')
      continue;
    std::string windows = paths[i];
    for (char& c : windows) {
      if (c == '/')
        c = '\\';
    }
    paths.push_back(windows);
  }
  return paths;
}

struct Installer {
  const char* name;
  std::wstring path;
  WORD machine;
};

void PrintTo(const Installer& installer, std::ostream* out) {
  *out << installer.name;
}

class InstallerExecutable : public testing::TestWithParam<Installer> {};

TEST_P(InstallerExecutable, IsHardenedAndCarriesNoBuildMachinePath) {
  const Installer& installer = GetParam();
  std::string bytes;
  ASSERT_TRUE(test::ReadFileBytes(installer.path, bytes)) << WideToUtf8(installer.path);
  const PeFacts facts = ReadPe(bytes);
  ASSERT_TRUE(facts.parsed) << "not a PE file";
  EXPECT_EQ(facts.machine, installer.machine);

  EXPECT_TRUE(facts.dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) << "no ASLR";
  EXPECT_TRUE(facts.dll_characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) << "no DEP";
  if (installer.machine == IMAGE_FILE_MACHINE_AMD64) {
    EXPECT_TRUE(facts.dll_characteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA)
        << "no high-entropy ASLR";
  } else {
    // No exception handler of its own, so none planted on the stack is called.
    EXPECT_TRUE(facts.dll_characteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH) << "no NO_SEH";
  }
  // Without relocations the loader cannot move the image, whatever the flag.
  EXPECT_FALSE(facts.characteristics & IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_GT(facts.relocations_size, 0u) << "no relocations";
  EXPECT_TRUE(facts.writable_executable_sections.empty())
      << "writable and executable: " << testing::PrintToString(facts.writable_executable_sections);

  // Libraries that the image's imports bring in come from the system folder
  // only (the programs' first TLS callback restricts everything else).
  ASSERT_TRUE(facts.dependent_load_flags.has_value()) << "no load configuration";
  EXPECT_EQ(*facts.dependent_load_flags, LOAD_LIBRARY_SEARCH_SYSTEM32);

  // The canary check's failure report, which comes only with the protector.
  EXPECT_TRUE(Contains(bytes, "stack smashing detected")) << "no stack protector linked in";

  for (const std::string& path : BuildMachinePaths()) {
    EXPECT_FALSE(Contains(bytes, path)) << "\"" << path << "\" in the bytes";
    EXPECT_FALSE(Contains(bytes, Utf16Bytes(path))) << "\"" << path << "\" (UTF-16) in the bytes";
  }
}

// The shipped installer, and the x86_64 build's own where it is another one:
// the i686 build's own is a copy of the shipped one.
std::vector<Installer> BothTargets() {
  std::vector<Installer> installers{{"shipped_i686", ZMBR_I686_INSTALLER, IMAGE_FILE_MACHINE_I386}};
#ifdef _WIN64
  installers.push_back({"tested_x86_64", InstallerPath(), IMAGE_FILE_MACHINE_AMD64});
  installers.push_back({"tested_x86_64_uninstaller", test::ProgramFolder() + L"Uninstall.exe",
                        IMAGE_FILE_MACHINE_AMD64});
#endif
  return installers;
}

INSTANTIATE_TEST_SUITE_P(BothTargets,
                         InstallerExecutable,
                         testing::ValuesIn(BothTargets()),
                         [](const testing::TestParamInfo<Installer>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zmbr::e2e

// An OpenSSL configuration that a user plants must not make the elevated
// installer load anything: neither at the configuration folder that the
// library was built with (a bare path, so on the current drive on Windows)
// nor through OPENSSL_CONF. The planted configuration names a provider module
// that leaves a marker when any process loads it; a real silent installation
// and a real HTTPS report run against it. Nor may the environment make the
// TLS stack write its session secrets into a file that a user names.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <optional>
#include <string>
#include <vector>

#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

// The folder named by OpenSSL_version, e.g. `OPENSSLDIR: "/x/ssl"`; this
// program links the same library as the installer.
std::string BakedFolder(int which) {
  const std::string text = OpenSSL_version(which);
  const size_t open = text.find('"');
  const size_t close = text.rfind('"');
  if (open == std::string::npos || close <= open)
    return {};
  return text.substr(open + 1, close - open - 1);
}

// A bare "/x/y" as Windows reads it: "\x\y" on the current drive, which is
// C: for the programs this test starts. Never the Linux side (Wine's Z:,
// where Wine itself looks): other programs on this machine built with the
// same OpenSSL would read a configuration planted there.
std::wstring OnCurrentDrive(const std::string& bare) {
  std::wstring path = Utf8ToWide(bare);
  for (wchar_t& c : path) {
    if (c == L'/')
      c = L'\\';
  }
  return L"C:" + path;
}

// The current folder of this process (and of the programs it starts) for
// one scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const wchar_t* folder) {
    GetCurrentDirectoryW(MAX_PATH, previous_);
    SetCurrentDirectoryW(folder);
  }
  ~ScopedCurrentFolder() { SetCurrentDirectoryW(previous_); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  wchar_t previous_[MAX_PATH] = {};
};

// Creates the missing folders of `folder` and removes what it created when
// it goes.
class CreatedFolders {
 public:
  CreatedFolders() = default;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
      RemoveDirectoryW(it->c_str());
  }
  // The error of the first folder that could not be made, or 0.
  DWORD Create(const std::wstring& folder) {
    for (size_t slash = folder.find(L'\\', 3);; slash = folder.find(L'\\', slash + 1)) {
      const std::wstring part = folder.substr(0, slash);
      if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(part.c_str(), nullptr))
          return GetLastError();
        created_.push_back(part);
      }
      if (slash == std::wstring::npos)
        return 0;
    }
  }

 private:
  std::vector<std::wstring> created_;
};

// openssl.cnf and the provider module in one folder; removed when it goes.
class PlantedConfiguration {
 public:
  explicit PlantedConfiguration(std::wstring folder) : folder_(std::move(folder)) {
    const std::wstring module = folder_ + L"\\planted_provider.dll";
    planted_ = CopyFileW((test::ProgramFolder() + L"planted_provider.dll").c_str(), module.c_str(),
                         FALSE) != FALSE;
    // A backslash starts an escape in OpenSSL's configuration files.
    std::string module_name = WideToUtf8(module);
    for (char& c : module_name) {
      if (c == '\\')
        c = '/';
    }
    const std::string text =
        "openssl_conf = planted_init\n"
        "[planted_init]\n"
        "providers = planted_providers\n"
        "engines = planted_engines\n"
        "[planted_providers]\n"
        "planted = planted_provider\n"
        "[planted_provider]\n"
        "module = " +
        module_name +
        "\n"
        "activate = 1\n"
        "[planted_engines]\n"
        "planted = planted_engine\n"
        "[planted_engine]\n"
        "dynamic_path = " +
        module_name +
        "\n"
        "init = 1\n";
    planted_ = planted_ && test::WriteFileBytes(Configuration(), text);
  }
  ~PlantedConfiguration() {
    DeleteFileW(Configuration().c_str());
    DeleteFileW((folder_ + L"\\planted_provider.dll").c_str());
    DeleteFileW(Marker().c_str());
  }
  bool planted() const { return planted_; }
  std::wstring Configuration() const { return folder_ + L"\\openssl.cnf"; }
  std::wstring Marker() const { return folder_ + L"\\planted_provider.dll.loaded"; }
  // The programs that loaded the module, if any did.
  std::optional<std::string> Loaders() const {
    if (GetFileAttributesW(Marker().c_str()) == INVALID_FILE_ATTRIBUTES)
      return std::nullopt;
    const std::string bytes = test::ReadFileBytes(Marker());
    return WideToUtf8(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                                   bytes.size() / sizeof(wchar_t)));
  }

 private:
  std::wstring folder_;
  bool planted_ = false;
};

// Sets an environment variable of this process (and so of the programs it
// starts) for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name_, value.c_str());
  }
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const wchar_t* name_;
};

class PlantedOpenSslConfiguration : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    SetEnvironmentVariableW(L"OPENSSL_CONF", nullptr);
  }
  void TearDown() override { RemoveInstallations(folders_); }

  // A silent installation and an HTTPS report, both of which must succeed.
  void InstallAndReport(const std::string& event_name) {
    const InstallerRun run = RunInstaller(InstallerPath(), L"/s");
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(test::FileExists(std::wstring(kDefaultFolder) + L"\\" + kClientExecutable))
        << "the installation did not complete";
    test::ChildProcess report = test::ChildProcess::Start(
        test::ProgramFolder() + L"report_https_once.exe", Utf8ToWide(event_name));
    DWORD exit_code = 99;
    ASSERT_TRUE(report.WaitForExit(exit_code, 60s));
    EXPECT_EQ(exit_code, 0u) << "the HTTPS report was not accepted";
  }

  std::vector<std::wstring> folders_{kDefaultFolder};
};

TEST_F(PlantedOpenSslConfiguration, AtTheBuiltInFolderIsNeverRead) {
  const std::string baked = BakedFolder(OPENSSL_DIR);
  ASSERT_FALSE(baked.empty()) << OpenSSL_version(OPENSSL_DIR);
  ASSERT_EQ(baked.front(), '/') << "expected a bare path: " << baked;
  const std::wstring folder = OnCurrentDrive(baked);

  CreatedFolders created;
  const DWORD error = created.Create(folder);
  if (error != 0) {
    // The sound build: a folder of that name cannot exist on Windows, so
    // nobody can plant anything there.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_NAME)) << WideToUtf8(folder);
    SUCCEED() << "the built-in folder cannot be made: " << WideToUtf8(folder);
    return;
  }
  PlantedConfiguration planted(folder);
  ASSERT_TRUE(planted.planted()) << WideToUtf8(folder);

  ScopedCurrentFolder current(L"C:\\");
  InstallAndReport(test::UniqueName("planted_builtin"));
  const auto loaders = planted.Loaders();
  EXPECT_FALSE(loaders.has_value()) << "the planted module was loaded by " << *loaders;
}

TEST_F(PlantedOpenSslConfiguration, NamedByTheEnvironmentIsNeverRead) {
  // A folder any user may write to.
  const std::wstring folder = L"C:\\users\\Public\\planted-openssl";
  CreatedFolders created;
  ASSERT_EQ(created.Create(folder), 0u);
  PlantedConfiguration planted(folder);
  ASSERT_TRUE(planted.planted());
  ScopedEnvironment configuration(L"OPENSSL_CONF", planted.Configuration());

  InstallAndReport(test::UniqueName("planted_environment"));
  const auto loaders = planted.Loaders();
  EXPECT_FALSE(loaders.has_value()) << "the planted module was loaded by " << *loaders;
}

TEST_F(PlantedOpenSslConfiguration, KeyLogNamedByTheEnvironmentIsNeverWritten) {
  const std::wstring folder = L"C:\\users\\Public\\planted-keylog";
  CreatedFolders created;
  ASSERT_EQ(created.Create(folder), 0u);
  const std::wstring key_log = folder + L"\\keys.txt";
  ScopedEnvironment named(L"SSLKEYLOGFILE", key_log);

  InstallAndReport(test::UniqueName("planted_key_log"));
  EXPECT_FALSE(test::FileExists(key_log))
      << "the report's TLS secrets went to " << test::ReadFileBytes(key_log).size()
      << " bytes of a file the environment named";
  DeleteFileW(key_log.c_str());
}

}  // namespace
}  // namespace zmbr::e2e

#include "settings/CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <optional>

#include "settings/InstallationConfigure.h"

namespace zmbr {

const wchar_t kSwitchSilent[] = L"-silent=";
const wchar_t kSwitchAutoBoot[] = L"-autoboot=";
const wchar_t kSwitchPath[] = L"-path=";
const wchar_t kSwitchStartAfterSilentInstallation[] = L"-start_after_silent_inst=";
const wchar_t kSwitchVerySilent[] = L"/verysilent";
const wchar_t kSwitchS[] = L"/s";
const wchar_t kSwitchPathNextArgument[] = L"/path";
const wchar_t kSwitchLog[] = L"-log=";
const wchar_t kSwitchLogNextArgument[] = L"/log";
const wchar_t kSwitchSuppressMessageBoxes[] = L"-suppressmsgboxes=";
const wchar_t kSwitchSuppressMessageBoxesWord[] = L"/suppressmsgboxes";

namespace {

// Switches are prefixes, compared case-sensitively: "/silent" counts as "/s",
// "/S" matches nothing.
const wchar_t* AfterPrefix(const wchar_t* argument, const wchar_t* prefix) {
  const size_t length = wcslen(prefix);
  return wcsncmp(argument, prefix, length) == 0 ? argument + length : nullptr;
}

}  // namespace

std::optional<bool> ReadBoolean(const wchar_t* text) {
  if (*text == L'\0')
    return std::nullopt;
  if (wcscmp(text, L"true") == 0)
    return true;
  if (wcscmp(text, L"false") == 0)
    return false;
  wchar_t* end = nullptr;
  errno = 0;
  const long long number = wcstoll(text, &end, 10);
  if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX)
    return false;
  return number != 0;
}

void CommandLineParser::Parse(int argc, const wchar_t* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const wchar_t* argument = argv[i];
    if (argument == nullptr)
      continue;
    const wchar_t* value = nullptr;

    if (AfterPrefix(argument, kSwitchVerySilent) || AfterPrefix(argument, kSwitchS)) {
      seen_.insert(kSwitchSilent);
      silent_ = true;
      // Whole-word only. Like every argument that begins with "/s" it also
      // still means silent, as it always did.
      if (wcscmp(argument, kSwitchSuppressMessageBoxesWord) == 0)
        suppress_message_boxes_ = true;
    } else if (AfterPrefix(argument, kSwitchPathNextArgument)) {
      seen_.insert(kSwitchPath);
      // The next argument is the folder, whatever it looks like: "/path /s"
      // installs into a folder called "/s" and is not silent.
      if (i + 1 < argc && argv[i + 1] != nullptr)
        path_ = argv[++i];
    } else if ((value = AfterPrefix(argument, kSwitchSilent))) {
      if (auto flag = ReadBoolean(value)) {
        seen_.insert(kSwitchSilent);
        silent_ = *flag;
      }
    } else if ((value = AfterPrefix(argument, kSwitchAutoBoot))) {
      if (auto flag = ReadBoolean(value)) {
        seen_.insert(kSwitchAutoBoot);
        auto_boot_ = *flag;
      }
    } else if ((value = AfterPrefix(argument, kSwitchPath))) {
      if (*value != L'\0') {
        seen_.insert(kSwitchPath);
        path_ = value;
      }
    } else if ((value = AfterPrefix(argument, kSwitchStartAfterSilentInstallation))) {
      if (auto flag = ReadBoolean(value)) {
        seen_.insert(kSwitchStartAfterSilentInstallation);
        start_after_ = *flag;
      }
    } else if ((value = AfterPrefix(argument, kSwitchLog))) {
      if (*value != L'\0')
        log_path_ = value;
    } else if ((value = AfterPrefix(argument, kSwitchSuppressMessageBoxes))) {
      if (auto flag = ReadBoolean(value))
        suppress_message_boxes_ = *flag;
    } else if (wcscmp(argument, kSwitchLogNextArgument) == 0) {
      // Whole-word only: "/log" is no prefix switch, so that "/login" stays
      // an unknown argument. The next argument is the file, whatever it
      // looks like: "/log /s.txt" logs to "/s.txt" and is not silent.
      if (i + 1 < argc && argv[i + 1] != nullptr)
        log_path_ = argv[++i];
    }
  }
}

void CommandLineParser::ApplyTo(InstallationConfigure& configure) const {
  if (WasGiven(kSwitchSilent))
    configure.SetSilent(silent_);
  if (WasGiven(kSwitchAutoBoot))
    configure.SetAutoBoot(auto_boot_);
  if (WasGiven(kSwitchPath))
    configure.SetInstallationPath(path_);
  if (WasGiven(kSwitchStartAfterSilentInstallation))
    configure.SetStartAfterSilentInstallation(start_after_);
}

CommandLineParser ParseProcessCommandLine() {
  CommandLineParser parser;
  parser.Parse(__argc, __wargv);
  return parser;
}

}  // namespace zmbr

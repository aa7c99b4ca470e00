// The seven switches that override the configuration for one run. Parsing
// and applying are separate so that only switches actually given overwrite
// what the configuration resource set.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace zmbr {

class InstallationConfigure;

extern const wchar_t kSwitchSilent[];                        // "-silent="
extern const wchar_t kSwitchAutoBoot[];                      // "-autoboot="
extern const wchar_t kSwitchPath[];                          // "-path="
extern const wchar_t kSwitchStartAfterSilentInstallation[];  // "-start_after_silent_inst="
extern const wchar_t kSwitchVerySilent[];                    // "/verysilent"
extern const wchar_t kSwitchS[];                             // "/s"
extern const wchar_t kSwitchPathNextArgument[];              // "/path"
extern const wchar_t kSwitchLog[];                           // "-log="
extern const wchar_t kSwitchLogNextArgument[];               // "/log"
extern const wchar_t kSwitchSuppressMessageBoxes[];          // "-suppressmsgboxes="
extern const wchar_t kSwitchSuppressMessageBoxesWord[];      // "/suppressmsgboxes"

// The value of a boolean switch: "true"/"false" exactly, else a decimal read
// the way wcstol reads it (non-zero is true); unreadable or out-of-range
// numbers are false. Nothing after the equals sign: no value, the switch
// counts as not given.
std::optional<bool> ReadBoolean(const wchar_t* text);

class CommandLineParser {
 public:
  // argv[0], the program's own path, is skipped. Unknown arguments are
  // ignored without a message.
  void Parse(int argc, const wchar_t* const* argv);

  // Writes the recorded switches into `configure` in the fixed order silent,
  // autorun, path, start-after, whatever their order on the command line.
  void ApplyTo(InstallationConfigure& configure) const;

  bool WasGiven(const std::wstring& switch_name) const { return seen_.count(switch_name) != 0; }
  bool silent() const { return silent_; }
  bool auto_boot() const { return auto_boot_; }
  const std::wstring& path() const { return path_; }
  bool start_after_silent_installation() const { return start_after_; }
  // The install log's file, from "-log=<file>" or "/log <file>"; empty when
  // neither was given. It is no configuration value: ApplyTo leaves it.
  const std::wstring& log_path() const { return log_path_; }
  // "-suppressmsgboxes=<boolean>" or "/suppressmsgboxes": a silent run shows
  // no box at all, for a deployment tool that runs it where nobody can
  // answer one. Like the log, no configuration value.
  bool suppress_message_boxes() const { return suppress_message_boxes_; }

 private:
  std::set<std::wstring> seen_;
  bool silent_ = false;
  bool auto_boot_ = true;
  std::wstring path_;
  bool start_after_ = false;
  std::wstring log_path_;
  bool suppress_message_boxes_ = false;
};

// The process's own switches (the C runtime's wide argument vector), parsed.
CommandLineParser ParseProcessCommandLine();

}  // namespace zmbr

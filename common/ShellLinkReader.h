// Reads back what a shell link (.lnk) holds, through the shell's own
// IShellLinkW, as a user's shell would see it.
#pragma once

#include <optional>
#include <string>

namespace zmbr {

struct ShellLinkContent {
  std::wstring target;          // as stored (no environment expansion)
  std::wstring item_list_path;  // the target resolved through its item list
  std::wstring arguments;
  std::wstring working_folder;
  int show_command = 0;
};

// Nothing when the file cannot be loaded as a shell link. Initialises COM for
// itself.
std::optional<ShellLinkContent> ReadShellLink(const std::wstring& link_path);

}  // namespace zmbr

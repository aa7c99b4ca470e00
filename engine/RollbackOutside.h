// The journal's steps outside the installation folder: the product's registry
// values and keys (HKLM, 32-bit view, as the installation writes them) and its
// links. Used by InstallRollback only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/InstallLog.h"
#include "engine/InstallRollback.h"

namespace zmbr {

// What the value `name` of `key` holds now; false when the key cannot be
// read for another reason than its absence.
bool ReadRegistryValue(const std::wstring& key,
                       const std::wstring& name,
                       InstallRollback::Step& step);

// Whether `key` exists in the 32-bit view of HKLM.
bool RegistryKeyExists(const std::wstring& key);

// The journal line of an outside step, and the step a line names (nothing
// for a line that is not one).
std::string OutsideStepLine(const InstallRollback::Step& step);
std::optional<InstallRollback::Step> ParseOutsideStep(std::string_view kind, std::string_view rest);
bool IsOutsideStep(InstallRollback::Kind kind);

// Whether a step read back from a journal names only what the installation
// itself writes: the product's uninstall entry, an executable-path key
// outside Windows' own keys, the Run value of the product, and the links
// below the product's start-menu folder and on the all-users desktop.
bool OutsideStepAllowed(const InstallRollback::Step& step);

// Takes one outside step back; `backup` is the full path of the backup
// folder that holds the copies. True when it is taken back.
bool UndoOutsideStep(const InstallRollback::Step& step,
                     const std::wstring& backup,
                     InstallLog& log);

}  // namespace zmbr

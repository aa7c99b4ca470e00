// The list of what the payload put into the installation folder, embedded in
// the uninstaller when the payload is packed, so that files the user or the
// client created later are never taken for the client's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/InstallManifest.h"

namespace zmbr::uninstall {

struct InstalledFiles {
  // Relative paths with backslashes, each component a plain name.
  std::vector<std::wstring> files;
  // Folders that the payload brings, deepest first, so that each is tried
  // after everything below it.
  std::vector<std::wstring> folders;
};

// Reads the list: UTF-8 text, one relative path per line, folders ending in a
// backslash. A line that is not a relative path of plain names ("..\x",
// "C:\x", "\x") is dropped. Parents of listed files count as folders.
InstalledFiles ParseInstalledFiles(std::string_view text);

// The list embedded in the running program (resource INSTALLED_FILES), with
// what the installer itself adds beside the payload: "uninstall.dat" and its
// extraction folder "tmp". The uninstaller's own file is not on it: it goes
// last, in its own way.
InstalledFiles EmbeddedInstalledFiles();

// The same from the installation manifest, which the installer writes at
// every installation and which names the files of the version installed last
// (an upgrade's added files too). The uninstaller's own file is left out, as
// on the embedded list.
InstalledFiles InstalledFilesFromManifest(const InstallManifest& manifest);

}  // namespace zmbr::uninstall

// Which names may stand for a file or folder of their own in the folder they
// are used in: an archive item's, a configured link name.
#pragma once

#include <string_view>

namespace zmbr {

// True for a name that Windows stores as it is and that names an ordinary
// file: not empty, not "." or "..", no character that Windows forbids in
// names (control characters, < > : " / \ | ? *, which also keeps streams and
// drive letters out), not ending in a dot or a space (Windows would drop
// them, so the file would land under another name), and not a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, also with an
// extension, as in "aux.txt"), which would open the device instead of a file.
bool IsPlainFileName(std::wstring_view name);

}  // namespace zmbr

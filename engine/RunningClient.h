// The client holds its files open while it runs, so it must be out of the
// way before an interactive installation writes into its folder.
#pragma once

#include <windows.h>

namespace zmbr {

// The running client marks its main window with this property, whose value
// is the window's own handle; a property with any other value does not
// count.
constexpr wchar_t kRunningClientProperty[] = L"{7A1C0E52-3B9D-4F60-A8E4-2D5B9C7F1E03}";

// The first top-level window that carries the client's mark, or null.
HWND FindRunningClientWindow();

// Ends the process that owns the client's window `client` and waits a few
// seconds for it to be gone (its files stay open until then), never the
// installer itself. Only the right to end the process is asked for: a
// process may grant that and refuse everything else. Failures are not
// reported: extraction then fails on the files the client holds open, and
// says so.
void EndClientProcess(HWND client);

// The silent road's way, where nobody can be asked: every running client is
// asked to close (WM_CLOSE to its marked window), given `grace` to do so,
// then ended, and waited for until its process is gone. True when no client
// runs any more.
bool CloseRunningClients(DWORD grace_ms);

}  // namespace zmbr

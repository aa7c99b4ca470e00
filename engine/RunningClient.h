// The client holds its files open while it runs, so it must be out of the
// way before an interactive installation writes into its folder.
#pragma once

#include <windows.h>

#include <string>

namespace zmbr {

// The running client marks its main window with this property, whose value
// is the window's own handle; a property with any other value does not
// count.
constexpr wchar_t kRunningClientProperty[] = L"{7A1C0E52-3B9D-4F60-A8E4-2D5B9C7F1E03}";

// The first top-level window that carries the client's mark, or null.
HWND FindRunningClientWindow();
// The same, of a process that runs `client_image` (the installation
// folder's client): any program can carry the mark.
HWND FindRunningClientWindow(const std::wstring& client_image);

// Whether `process` (opened with PROCESS_QUERY_LIMITED_INFORMATION) runs the
// file `image`, compared as files, not as spellings.
bool ProcessRunsImage(HANDLE process, const std::wstring& image);

// Ends the process that owns the client's window `client` and waits a few
// seconds for it to be gone (its files stay open until then), never the
// installer itself, and only when the process runs `client_image`: the
// process handle that ends it is the one whose image was checked. Failures
// are not reported: extraction then fails on the files the client holds
// open, and says so.
void EndClientProcess(HWND client, const std::wstring& client_image);

// The silent road's way, where nobody can be asked: every running client of
// `client_image` (the installation folder's client) is asked to close
// (WM_CLOSE to its marked window), given `grace_ms` to do so, then ended,
// and waited for until its process is gone. True when none runs any more.
bool CloseRunningClients(const std::wstring& client_image, DWORD grace_ms);

}  // namespace zmbr

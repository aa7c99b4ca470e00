// A program cannot delete its own running file. So the uninstaller that lies
// in the installation folder (the original) does no removal itself: it copies
// itself into a fresh folder that only administrators and the system may
// write to, starts the copy with three inherited handles — the installation
// folder it opened, itself, and a pipe for the result — and exits with the
// result the copy sends. The copy removes the installation, waits for the
// original to end, deletes the original's file and the folder, and has its
// own file and folder deleted at the next restart. The folder therefore
// reaches the copy as an open handle, never as a path on a command line.
#pragma once

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"
#include "engine/InstallLog.h"

namespace zmbr::uninstall {

// "-handoff=" followed by the three handle values in hexadecimal, separated
// by commas: folder, original process, write end of the result pipe.
inline constexpr wchar_t kHandOffSwitch[] = L"-handoff=";

// The original's part: copies, starts and waits. `folder` is the opened
// installation folder; `arguments` the original's switches, passed on as
// they came (a "-handoff=" among them is dropped), followed by "-log=" with
// `log_path` when it is not empty (a full path: the copy works in another
// folder). Returns the copy's result, or kExitHandOffFailed when there is no
// copy to run; `copy_started` tells which, and `error` why none started.
int RunFromPrivateCopy(ScopedHandle folder,
                       int argc,
                       const wchar_t* const* argv,
                       const std::wstring& log_path,
                       bool& copy_started,
                       DWORD& error);

struct HandOff {
  ScopedHandle folder;
  ScopedHandle original;
  ScopedHandle result_pipe;
  // The original's file, when it lay directly in the folder.
  std::wstring original_image;
};

// True when the command line carries the hand-off switch at all.
bool HasHandOffSwitch(int argc, const wchar_t* const* argv);

// The copy's part: takes over the handles of the switch. False when there is
// no switch or its handles are not what the original passes (a folder, a
// process, a pipe).
bool ReceiveHandOff(int argc, const wchar_t* const* argv, HandOff& hand_off);

// Sends the exit code to the original, which then ends with it.
void SendResult(HandOff& hand_off, int exit_code);

// Waits for the original to end, then deletes its file (when
// `remove_original`) and the installation folder when it is empty; both
// steps go to `log`.
void FinishAfterOriginal(HandOff& hand_off,
                         const std::wstring& folder,
                         bool remove_original,
                         InstallLog& log);

// Has the running copy and its private folder deleted at the next restart.
void ScheduleOwnDeletion();

// Quotes one argument so that the C runtime reads it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

}  // namespace zmbr::uninstall

#include "uninstaller/HandOff.h"

#include <objbase.h>
#include <sddl.h>

#include <cwchar>

#include "common/NoFollowRemoval.h"
#include "engine/InstallRollback.h"
#include "uninstaller/ExitCodes.h"
#include "uninstaller/OwnFolder.h"

namespace zmbr::uninstall {

namespace {

// One minute. An original that outlasts it keeps its file, and the copy carries on instead of
// waiting forever.
constexpr DWORD kOriginalEndTimeoutMs = 60 * 1000;
// Only the system and administrators, nothing inherited from the folder above
// (the system's temporary folder, where users may create entries).
constexpr wchar_t kPrivateFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr wchar_t kPrivateFolderPrefix[] = L"ZMBRUninstall-";
constexpr wchar_t kCopyName[] = L"Uninstall.exe";

// The buffer has room for the longest path Windows allows, not just MAX_PATH; on failure the call
// returns 0 and the result is empty.
std::wstring OwnImage() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring ParentOf(const std::wstring& path) {
  const size_t last = path.find_last_of(L'\\');
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

std::wstring NewFolderName() {
  GUID guid = {};
  CoCreateGuid(&guid);
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, static_cast<int>(std::size(text)));
  return kPrivateFolderPrefix + std::wstring(text);
}

// A new folder below the system's temporary folder that nobody else can
// write to. Never an existing one: a name that is taken gets another try.
std::wstring CreatePrivateFolder() {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more means that no path was written.
  if (length == 0 || length >= MAX_PATH)
    return {};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return {};
  // The descriptor is applied by the creation itself, so the folder never exists with inherited
  // rights, not even for a moment.
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  std::wstring created;
  // An error other than a taken name would come back with a new GUID too, so it ends the loop; the
  // result is then empty, as it is after eight taken names.
  for (int attempt = 0; attempt < 8 && created.empty(); ++attempt) {
    const std::wstring folder = std::wstring(windows) + L"\\Temp\\" + NewFolderName();
    if (CreateDirectoryW(folder.c_str(), &attributes))
      created = folder;
    else if (GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  LocalFree(descriptor);
  return created;
}

// Reads one hexadecimal value and moves text past it and a following comma, so three calls in a
// row take "1a4,1b0,1c8" apart and leave text at the terminator. Missing digits and zero are
// refused; whether the number is a fitting handle is for ReceiveHandOff to check.
bool ReadHandle(const wchar_t*& text, HANDLE& handle) {
  wchar_t* end = nullptr;
  const unsigned long long value = wcstoull(text, &end, 16);
  if (end == text || value == 0)
    return false;
  handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
  text = *end == L',' ? end + 1 : end;
  return true;
}

// An inherited handle has the same value in the child process, so passing the number is enough.
std::wstring HandleText(HANDLE handle) {
  wchar_t text[32] = {};
  swprintf(text, std::size(text), L"%llx",
           static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(handle)));
  return text;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  for (auto it = argument.begin();; ++it) {
    size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    // The closing quote follows this run, so it is doubled; a single backslash would escape that
    // quote and draw the next arguments into this one.
    if (it == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    // Before a quote, n backslashes become 2n + 1: n literal ones and one that escapes the quote.
    // One becomes three.
    if (*it == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

// Looks at the prefix alone (the - 1 leaves out the terminator), so it is also true for a switch
// whose handles ReceiveHandOff rejects. That tells a broken hand-off from an ordinary start.
bool HasHandOffSwitch(int argc, const wchar_t* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && wcsncmp(argv[i], kHandOffSwitch, std::size(kHandOffSwitch) - 1) == 0)
      return true;
  }
  return false;
}

int RunFromPrivateCopy(ScopedHandle folder,
                       int argc,
                       const wchar_t* const* argv,
                       const std::wstring& log_path,
                       bool& copy_started,
                       DWORD& error) {
  copy_started = false;
  const std::wstring private_folder = CreatePrivateFolder();
  if (private_folder.empty()) {
    error = GetLastError();
    return kExitHandOffFailed;
  }
  const std::wstring copy = private_folder + L"\\" + kCopyName;
  // The error is read first because the clean-up calls may overwrite it. This is the way out for
  // each failure between the creation of the private folder and the start of the copy.
  const auto give_up = [&] {
    error = GetLastError();
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(private_folder.c_str());
    return kExitHandOffFailed;
  };
  if (!CopyFileW(OwnImage().c_str(), copy.c_str(), TRUE))
    return give_up();

  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
    return give_up();
  ScopedHandle result_reader(read_end);
  ScopedHandle result_writer(write_end);
  // CreatePipe made both ends inheritable, but only the writing end is meant for the copy.
  SetHandleInformation(result_reader.Get(), HANDLE_FLAG_INHERIT, 0);
  // GetCurrentProcess gives a pudo handle that would mean the copy itself when used there. The
  // duplicate is a real, inheritable handle, with just the rights to wait for this process and to
  // query its id and image path.
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0))
    return give_up();
  ScopedHandle original(self);
  SetHandleInformation(folder.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  // The path comes first because the copy's argument loops start at 1 and skip it.
  std::wstring command_line = QuoteArgument(copy);
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && wcsncmp(argv[i], kHandOffSwitch, std::size(kHandOffSwitch) - 1) != 0)
      command_line += L" " + QuoteArgument(argv[i]);
  }
  if (!log_path.empty())
    command_line += L" " + QuoteArgument(L"-log=" + log_path);
  command_line += L" " + std::wstring(kHandOffSwitch) + HandleText(folder.Get()) + L"," +
                  HandleText(original.Get()) + L"," + HandleText(result_writer.Get());

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The private folder as working folder: nothing of the caller's current
  // folder is in the copy's way.
  if (!CreateProcessW(copy.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      private_folder.c_str(), &startup, &process))
    return give_up();
  // From here on the file and folder belong to the running copy, so give_up no longer applies.
  copy_started = true;
  ScopedHandle copy_process(process.hProcess);
  CloseHandle(process.hThread);
  // Only the copy holds the writing end now: reading ends when it writes or
  // when it is gone.
  result_writer.Reset();
  folder.Reset();

  int exit_code = 0;
  DWORD read = 0;
  // The read blocks until SendResult writes, or fails once the last writing end is closed without
  // a result.
  if (ReadFile(result_reader.Get(), &exit_code, sizeof(exit_code), &read, nullptr) &&
      read == sizeof(exit_code))
    return exit_code;
  // The copy ended without a word: its own exit code is all there is.
  WaitForSingleObject(copy_process.Get(), INFINITE);
  DWORD copy_exit = kExitHandOffFailed;
  GetExitCodeProcess(copy_process.Get(), &copy_exit);
  return static_cast<int>(copy_exit);
}

// Nothing is stored in hand_off until all the checks have passed, so on false the caller does not
// end up owning, and closing, arbitrary handle values. If the switch occurs more than once, the
// last one counts.
bool ReceiveHandOff(int argc, const wchar_t* const* argv, HandOff& hand_off) {
  const wchar_t* text = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && wcsncmp(argv[i], kHandOffSwitch, std::size(kHandOffSwitch) - 1) == 0)
      text = argv[i] + std::size(kHandOffSwitch) - 1;
  }
  HANDLE folder = nullptr;
  HANDLE original = nullptr;
  HANDLE pipe = nullptr;
  if (text == nullptr || !ReadHandle(text, folder) || !ReadHandle(text, original) ||
      !ReadHandle(text, pipe) || *text != L'\0')
    return false;
  // Each handle must be of the kind the original passes; anything else is
  // not a hand-off.
  BY_HANDLE_FILE_INFORMATION info = {};
  // GetProcessId returns 0 for a handle that is not a process. The copy's own id is refused as
  // well, since waiting for itself could only time out.
  if (GetFileType(folder) != FILE_TYPE_DISK || !GetFileInformationByHandle(folder, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      GetFileType(pipe) != FILE_TYPE_PIPE || GetProcessId(original) == 0 ||
      GetProcessId(original) == GetCurrentProcessId())
    return false;
  hand_off.folder.Reset(folder);
  hand_off.original.Reset(original);
  hand_off.result_pipe.Reset(pipe);
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  // A failure here does not reject the hand-off: original_image stays empty, and
  // FinishAfterOriginal then deletes no program file.
  if (QueryFullProcessImageNameW(original, 0, image.data(), &size)) {
    image.resize(size);
    const std::wstring folder_path = FinalFolderPath(folder);
    if (!folder_path.empty() && SamePath(ParentOf(image), folder_path))
      hand_off.original_image = image;
  }
  return true;
}

// Closing the pipe makes a second call do nothing. A failed write is not reported; the original
// then falls back on the copy's exit code.
void SendResult(HandOff& hand_off, int exit_code) {
  if (!hand_off.result_pipe)
    return;
  DWORD written = 0;
  WriteFile(hand_off.result_pipe.Get(), &exit_code, sizeof(exit_code), &written, nullptr);
  hand_off.result_pipe.Reset();
}

void FinishAfterOriginal(HandOff& hand_off,
                         const std::wstring& folder,
                         bool remove_original,
                         InstallLog& log) {
  const bool ended =
      hand_off.original &&
      WaitForSingleObject(hand_off.original.Get(), kOriginalEndTimeoutMs) == WAIT_OBJECT_0;
  if (!ended)
    log.Write("the original uninstaller did not end: its file is kept");
  if (ended && remove_original && !hand_off.original_image.empty()) {
    const DWORD attributes = GetFileAttributesW(hand_off.original_image.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      const EntryOutcome deleted = DeletePath(hand_off.original_image, Removal::kFile);
      if (deleted == EntryOutcome::kLeftAlone)
        log.Write("kept the original uninstaller: it cannot be told apart from a link");
      else
        log.Step("delete the original uninstaller", deleted == EntryOutcome::kDone,
                 deleted == EntryOutcome::kDone ? ERROR_SUCCESS : GetLastError());
    }
  }
  // A backup that an interrupted installation's rollback left because the
  // original held a file in it can go now that the original has ended.
  if (ended && remove_original && !folder.empty())
    RemoveOrphanedBackups(folder, log);
  // The folder goes only when nothing is left in it (the user's files keep
  // it), and only after its handle is closed.
  hand_off.folder.Reset();
  if (remove_original && !folder.empty()) {
    if (DeletePath(folder, Removal::kEmptyFolder) == EntryOutcome::kDone)
      log.Write("installation folder removed");
    else if (GetLastError() == ERROR_DIR_NOT_EMPTY)
      log.Write("kept the installation folder: something that is not the installation's is in it");
    else
      log.Step("remove the installation folder", false, GetLastError());
  }
}

void ScheduleOwnDeletion() {
  const std::wstring image = OwnImage();
  const std::wstring folder = ParentOf(image);
  // Only a copy in its own private folder; the file first, then the folder.
  if (folder.find(kPrivateFolderPrefix) == std::wstring::npos)
    return;
  // A null target with this flag means deletion at the next restart. The entries are processed in
  // the order of the calls, and the folder must be empty when its turn comes.
  MoveFileExW(image.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace zmbr::uninstall

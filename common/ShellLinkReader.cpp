/*
 * Loads a link file into an in-process shell link object and copies its fields out one at a time.
 * Creating the object and loading the file must both succeed; after that, a field that cannot be
 * read keeps its default, so a partly filled result is still returned.
 */
#include "common/ShellLinkReader.h"

#include <windows.h>
#include <shlobj.h>

#include "common/ScopedCom.h"

namespace zmbr {

std::optional<ShellLinkContent> ReadShellLink(const std::wstring& link_path) {
  // Declared first so that it is destroyed last, after both interface pointers.
  ScopedComInitializer com;
  ScopedComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.ReceiveVoid())))
    return std::nullopt;
  ScopedComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.ReceiveVoid())) ||
      FAILED(file->Load(link_path.c_str(), STGM_READ)))
    return std::nullopt;
  ShellLinkContent content;
  wchar_t text[MAX_PATH] = {};
  if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)))
    content.target = text;
  // The buffer is shared by the calls, so it is emptied to keep one field's text out of the next.
  text[0] = L'\0';
  if (SUCCEEDED(link->GetArguments(text, MAX_PATH)))
    content.arguments = text;
  text[0] = L'\0';
  if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)))
    content.working_folder = text;
  link->GetShowCmd(&content.show_command);
  ScopedItemIdList items;
  if (SUCCEEDED(link->GetIDList(items.Receive())) && items) {
    text[0] = L'\0';
    if (SHGetPathFromIDListW(items.Get(), text))
      content.item_list_path = text;
  }
  return content;
}

}  // namespace zmbr

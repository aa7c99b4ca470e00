// What each elevated program does before any code of its own or of the C
// runtime runs. Include this header in exactly one source file of each
// program (its main.cpp): it defines the image's TLS callback and its load
// configuration.
//
// The C runtime's constructors run before wWinMain, and one of them (the
// stack protector's, which seeds its canary through CryptoAPI) already loads
// libraries by name. The loader calls TLS callbacks before any constructor,
// once the image's own imports (system DLLs that Windows knows) are resolved:
// the first callback restricts the search there. The load configuration's
// DependentLoadFlags asks the same of the loader for the libraries that the
// image's imports bring in.
#pragma once

#include <windows.h>

#include <delayimp.h>

#include "common/LibrarySearch.h"

namespace zmbr::program_start {

// Libraries that the programs load late (delay-loaded imports) come from the
// system folder by full path, never by the name in the import table.
inline FARPROC WINAPI LoadDelayedFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr)
    return nullptr;
  wchar_t name[MAX_PATH];
  int length = 0;
  for (; info->szDll[length] != '\0' && length + 1 < MAX_PATH; ++length)
    name[length] = static_cast<unsigned char>(info->szDll[length]);
  name[length] = L'\0';
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(LoadSystemLibrary(name)));
}

// Wine's own system libraries load some of theirs on first use (shell32 its
// ole32, uxtheme its msimg32) by name, with the search the process started
// with, the program's folder first: that search neither the restriction nor
// the load configuration reaches. Loaded by full path now, they are found
// loaded then. Windows' system libraries load theirs from the system folder.
inline void LoadWhatWinesLibrariesLoadLater() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
    return;
  for (const wchar_t* name : {L"ole32.dll", L"msimg32.dll"})
    LoadSystemLibrary(name);
}

// No stack protector here: the canary is not seeded yet.
__attribute__((no_stack_protector)) inline void WINAPI RestrictBeforeRuntime(PVOID,
                                                                             DWORD reason,
                                                                             PVOID) {
  if (reason != DLL_PROCESS_ATTACH)
    return;
  __pfnDliNotifyHook2 = LoadDelayedFromSystemFolder;
  if (!RestrictLibrarySearchToSystemFolder()) {
    // Without SetDefaultDllDirectories the loader would look beside the
    // program for what a system library imports: the CryptoAPI libraries
    // that the runtime's first constructor brings in are taken from the
    // system folder now, so that later loads by name find them loaded.
    LoadSystemLibrary(L"bcrypt.dll");
    LoadSystemLibrary(L"crypt32.dll");
    LoadSystemLibrary(L"rsaenh.dll");
  }
  LoadWhatWinesLibrariesLoadLater();
}

constexpr IMAGE_LOAD_CONFIG_DIRECTORY LoadConfiguration() {
  IMAGE_LOAD_CONFIG_DIRECTORY configuration{};
  configuration.Size = sizeof(configuration);
  configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return configuration;
}

}  // namespace zmbr::program_start

extern "C" {

// Sorted before the C runtime's own callback (.CRT$XLC) and its end marker.
__attribute__((used,
               section(".CRT$XLB"))) extern const PIMAGE_TLS_CALLBACK zmbr_restrict_library_search =
    zmbr::program_start::RestrictBeforeRuntime;

// The image's load configuration. Only its size and DependentLoadFlags (the
// word after CSDVersion, which these headers call Reserved1) are set: the
// imports of the libraries that the image loads are resolved from the system
// folder only. GNU ld from 2.42 on points the header's directory entry at it
// by this name; for older ones tools/set-load-configuration does, after the
// link, by its section.
__attribute__((used, section(".lcfg"))) extern const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used =
    zmbr::program_start::LoadConfiguration();
}

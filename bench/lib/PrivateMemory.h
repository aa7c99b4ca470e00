// Committed private memory of a process: what Windows calls its private
// bytes, without mapped images and files.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zmbr::bench {

// Sums the committed private regions of `process` (GetCurrentProcess() for
// this one) by walking its address space.
uint64_t CommittedPrivateBytes(HANDLE process);

}  // namespace zmbr::bench

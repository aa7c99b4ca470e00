/*
 * Picks a thread count from the processors open to this process and passes it to an archive
 * handler as a named setting, which must happen before extracting.
 */
#include "sevenzip/DecodingThreads.h"

#include <algorithm>
#include <bitset>

#include "common/ScopedCom.h"

namespace zmbr {

UINT32 DecodingThreadCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  size_t processors = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    processors = std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count();
  // Without a usable mask, the system's processor count stands in.
  if (processors == 0) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    processors = system.dwNumberOfProcessors;
  }
  // A mask of 0xFF counts 8 processors and gives 4 threads.
  return static_cast<UINT32>(std::clamp<size_t>(processors, 1, kMaxDecodingThreads));
}

bool SetDecodingThreads(sevenzip::IInArchive* archive, UINT32 threads) {
  ScopedComPtr<sevenzip::ISetProperties> settings;
  if (archive == nullptr ||
      FAILED(archive->QueryInterface(sevenzip::kIidSetProperties, settings.ReceiveVoid())) ||
      !settings)
    return false;
  const wchar_t* const names[] = {L"mt"};
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = threads;
  return settings->SetProperties(names, &value, 1) == S_OK;
}

}  // namespace zmbr

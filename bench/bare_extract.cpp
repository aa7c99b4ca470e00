// One extraction of an archive by the bare 7-Zip library, for the script to
// time as a whole process, like the installer it is compared with.
//   bare_extract <7-Zip library> <archive> <output folder>
#include <windows.h>

#include <cstdio>

#include "bench/lib/BareLibraryExtract.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bare_extract <library> <archive> <output folder>\n");
    return 2;
  }
  if (!zmbr::bench::BareLibraryExtract(argv[1], argv[2], argv[3])) {
    fprintf(stderr, "bare_extract: extraction failed\n");
    return 1;
  }
  return 0;
}

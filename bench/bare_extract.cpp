// One extraction of an archive by the bare 7-Zip library, for the script to
// time as a whole process, like the installer it is compared with.
//   bare_extract <7-Zip library> <archive> <output folder> [decoding threads]
// Without a thread count the library chooses (all processors).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench/lib/BareLibraryExtract.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: bare_extract <library> <archive> <output folder> [threads]\n");
    return 2;
  }
  const unsigned threads = argc == 5 ? static_cast<unsigned>(_wtoi(argv[4])) : 0;
  if (!zmbr::bench::BareLibraryExtract(argv[1], argv[2], argv[3], threads)) {
    fprintf(stderr, "bare_extract: extraction failed\n");
    return 1;
  }
  return 0;
}

// Starts a program, follows its private memory until it ends and prints
//   peak_committed_private_bytes: committed MEM_PRIVATE regions of the
//       process (VirtualQueryEx), the largest sum seen: what Windows calls
//       private bytes. Mapped images and files are not private there.
//   peak_private_usage_bytes: the largest PrivateUsage/PeakPagefileUsage of
//       GetProcessMemoryInfo. A real Windows keeps this peak itself; Wine's
//       counters are the current resident anonymous memory of the Unix
//       process (its "peak" repeats the current value) and read zero once
//       the process has gone, hence the sampling.
//   samples, exit_code
// Both are sampled every few milliseconds while the program runs; this run
// is for memory only, the sampling slows the program down.
//   peak_private_memory <program> [arguments...]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/lib/PrivateMemory.h"

namespace {

// Arguments without quotes of their own, which is all the benchmark passes.
std::wstring CommandLineOf(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (!line.empty())
      line += L' ';
    line +=
        argument.find_first_of(L" \t") == std::wstring::npos ? argument : L"\"" + argument + L"\"";
  }
  return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_private_memory <program> [arguments...]\n");
    return 2;
  }
  std::wstring command_line = CommandLineOf(argc, argv);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    fprintf(stderr, "peak_private_memory: cannot start the program (%lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);

  // The counters are cheap and sampled every 2 ms; a walk of the address
  // space takes many calls into the other process, so it runs on its own
  // thread as often as it can.
  std::atomic<bool> running{true};
  uint64_t peak_committed = 0;
  unsigned long walks = 0;
  std::thread walker([&] {
    do {
      peak_committed =
          std::max(peak_committed, zmbr::bench::CommittedPrivateBytes(process.hProcess));
      ++walks;
    } while (running);
  });
  SIZE_T peak_usage = 0;
  unsigned long samples = 0;
  auto sample = [&] {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(process.hProcess,
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters))) {
      peak_usage = std::max({peak_usage, counters.PrivateUsage, counters.PeakPagefileUsage});
      ++samples;
    }
  };
  while (WaitForSingleObject(process.hProcess, 2) == WAIT_TIMEOUT)
    sample();
  sample();  // the handle is still open: a real Windows still holds the peak
  running = false;
  walker.join();

  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  printf("peak_committed_private_bytes: %llu\n", static_cast<unsigned long long>(peak_committed));
  printf("peak_private_usage_bytes: %llu\n", static_cast<unsigned long long>(peak_usage));
  printf("counter_samples: %lu\n", samples);
  printf("address_space_walks: %lu\n", walks);
  printf("exit_code: %ld\n", static_cast<long>(exit_code));
  return 0;
}

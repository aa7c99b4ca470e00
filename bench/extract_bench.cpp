// Measures the installer's extraction against the bare 7-Zip library on the
// same archive, and the private memory that writing the resources and
// extracting them needs. Prints "name: value" lines.
//   extract_bench <work folder> <rounds>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/lib/BareLibraryExtract.h"
#include "bench/lib/PrivateMemory.h"
#include "engine/PayloadExtraction.h"
#include "engine/PreInstallCleanup.h"
#include "sevenzip/DecodingThreads.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: extract_bench <work folder> <rounds>\n");
    return 2;
  }
  const std::wstring work = argv[1];
  const int rounds = std::max(1, _wtoi(argv[2]));
  const std::wstring tmp = work + L"\\tmp";
  const std::wstring library = tmp + L"\\7z.dll";
  const std::wstring archive = tmp + L"\\InstallationFiles.7z";
  const std::wstring output = work + L"\\out";
  zmbr::DeleteDirectoryTree(work);
  CreateDirectoryW(work.c_str(), nullptr);

  // Memory first, in a fresh process: resource write and extraction, with a
  // sampler thread; nothing else runs.
  const uint64_t baseline = zmbr::bench::CommittedPrivateBytes(GetCurrentProcess());
  std::atomic<bool> sampling{true};
  std::atomic<uint64_t> peak{baseline};
  std::thread sampler([&] {
    while (sampling) {
      const uint64_t now = zmbr::bench::CommittedPrivateBytes(GetCurrentProcess());
      if (now > peak)
        peak = now;
      Sleep(1);
    }
  });
  // The progress callbacks run as in the installer; with no window they
  // post nothing.
  zmbr::ExtractProgressState quiet;
  zmbr::ScopedHandle library_file;
  bool ok =
      zmbr::WriteLibraryToFile(zmbr::kLibraryResourceName, zmbr::kPayloadResourceType, library,
                               library_file) &&
      zmbr::WriteResourceToFile(zmbr::kPackageResourceName, zmbr::kPayloadResourceType, archive) &&
      zmbr::ExtractArchive(library, archive, output, &quiet);
  sampling = false;
  sampler.join();
  if (!ok) {
    fprintf(stderr, "extraction failed\n");
    return 1;
  }

  // Timings, alternating, on the archive file already on disk. The engine
  // posts its progress to a window that another thread pumps, as the
  // installer window does.
  std::atomic<HWND> progress_window{nullptr};
  std::thread window_thread([&] {
    HWND window = CreateWindowExW(0, L"STATIC", L"progress", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    progress_window = window;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
      DispatchMessageW(&message);
    DestroyWindow(window);
  });
  while (progress_window.load() == nullptr)
    Sleep(1);
  zmbr::ExtractProgressState progress;
  progress.target_window = progress_window;
  progress.base = 3;
  progress.span = 90;
  std::vector<double> engine_times;
  std::vector<double> library_times;
  auto time_engine = [&] {
    zmbr::DeleteDirectoryTree(output);
    const auto start = Clock::now();
    const bool done = zmbr::ExtractArchive(library, archive, output, &progress);
    engine_times.push_back(Seconds(Clock::now() - start));
    return done;
  };
  // The bare library with its own choice of threads (all processors), and
  // with one decoding thread: what decoding on several threads gains.
  std::vector<double> single_times;
  auto time_library = [&](unsigned threads, std::vector<double>& times) {
    zmbr::DeleteDirectoryTree(output);
    const auto start = Clock::now();
    const bool done = zmbr::bench::BareLibraryExtract(library, archive, output, threads);
    times.push_back(Seconds(Clock::now() - start));
    return done;
  };
  // Alternating which goes first, so that neither always follows the other.
  for (int round = 0; round < rounds; ++round) {
    ok = round % 2
             ? (time_library(0, library_times) && time_engine() && time_library(1, single_times))
             : (time_engine() && time_library(0, library_times) && time_library(1, single_times));
    if (!ok) {
      fprintf(stderr, "extraction failed in round %d\n", round);
      return 1;
    }
  }
  zmbr::DeleteDirectoryTree(work);
  PostThreadMessageW(GetWindowThreadProcessId(progress_window, nullptr), WM_QUIT, 0, 0);
  window_thread.join();

  // The fastest round of each: the machine may be shared, and interference
  // only ever adds time.
  const double engine = *std::min_element(engine_times.begin(), engine_times.end());
  const double bare = *std::min_element(library_times.begin(), library_times.end());
  printf("extract_seconds: %.3f\n", engine);
  printf("library_seconds: %.3f\n", bare);
  printf("extract_vs_library_ratio: %.3f\n", engine / bare);
  const double single = *std::min_element(single_times.begin(), single_times.end());
  printf("extract_threads: %u\n", static_cast<unsigned>(zmbr::DecodingThreadCount()));
  printf("library_single_thread_seconds: %.3f\n", single);
  printf("extract_vs_single_thread_ratio: %.3f\n", engine / single);
  printf("extract_median_seconds: %.3f\n", Median(engine_times));
  printf("library_median_seconds: %.3f\n", Median(library_times));
  printf("extract_baseline_private_mib: %.1f\n", baseline / 1048576.0);
  printf("extract_peak_private_mib: %.1f\n", peak / 1048576.0);
  return 0;
}

// A process that queues two usage events for a reporting host and ends, as a
// finished installer does: how long its end waits for reporting, and where
// its events go.
//   report_and_leave.exe <host> <milliseconds to wait before the end>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cstdio>
#include <thread>

#include "common/TextConversion.h"
#include "reporting/Sender.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3)
    return 2;
  const long linger_ms = std::max(200L, std::wcstol(argv[2], nullptr, 10));
  zmbr::ReportEndpoint endpoint;
  endpoint.host = zmbr::WideToUtf8(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  {
    zmbr::DefaultSender sender(nullptr, endpoint);
    for (const char* event : {"install_pac_open_success", "install_success"}) {
      zmbr::DefaultProperties properties;
      properties.SetString("x_source", "slience");
      sender.Send(1, zmbr::Datagram, event, &properties, 100100100);
    }
    // At least the first delivery is under way when the process wants to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("stopped after %lld ms\n", static_cast<long long>(waited.count()));
  return 0;
}

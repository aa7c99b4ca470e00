// A process that queues two usage events for a reporting host and ends at
// once, as a finished installer does: how long its end waits for reporting.
//   report_and_leave.exe <host>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/TextConversion.h"
#include "reporting/Sender.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2)
    return 2;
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
    // The first delivery is under way when the process wants to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("stopped after %lld ms\n", static_cast<long long>(waited.count()));
  return 0;
}

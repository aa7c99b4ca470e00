// One HTTPS report through the real sender, in a process of its own so that
// its OpenSSL starts afresh with the environment the test gives it. Ends with
// 0 when the test service accepted the event.
//   report_https_once.exe <event name>
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/TextConversion.h"
#include "reporting/Sender.h"
#include "tests/support/ReportTestSupport.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2)
    return 2;
  const std::string event_name = zmbr::WideToUtf8(argv[1]);
  zmbr::test::RecordingLogSink sink;
  auto sender = std::make_unique<zmbr::DefaultSender>(&sink, zmbr::test::TestEndpoint());
  zmbr::DefaultProperties properties;
  properties.SetString("x_source", "planted");
  sender->Send(1, zmbr::Https, event_name, &properties, 100100100);
  // An accepted event logs its response, then its body.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : sink.lines()) {
      if (line.find(event_name) != std::string::npos)
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}

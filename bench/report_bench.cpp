// Measures the report front and the sender:
//   track_median_us, track_p99_us  CReporter::Track while the reporting host
//                                  cannot be reached (Track only queues)
//   datagrams_per_s                events per second the sender delivers to a
//                                  loopback listener
// Prints "name: value" lines.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/lib/DatagramCounter.h"
#include "reporting/Analytics.h"
#include "reporting/Reporter.h"
#include "reporting/Sender.h"

namespace {

using zmbr::Analytics;

// Scales before dividing, in floating point, so that fractions survive: 25 ticks at 10 MHz give
// 2.5.
double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 /
         static_cast<double>(frequency.QuadPart);
}

void BenchTrack() {
  auto engine = std::make_unique<Analytics>();
  engine->SetDataStore(new zmbr::DefaultDater);
  zmbr::ReportEndpoint unreachable;
  unreachable.host = "reporting.invalid";  // a name that never resolves
  engine->SetSender(new zmbr::DefaultSender(nullptr, unreachable));
  zmbr::CReporter front(std::move(engine));
  front.SetCommonProperties(zmbr::make_properties([](zmbr::PropertiesBase* properties) {
    properties->SetString("spid", "1234");
    properties->SetString("x_feature", "1234");
    properties->SetString("sale_id", "77");
    properties->SetString("x_page", "77");
  }));

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  constexpr int kWarmUp = 200;
  constexpr int kCalls = 5000;
  std::vector<double> times;
  times.reserve(kCalls);
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    front.Track("install_success", zmbr::make_properties([](zmbr::PropertiesBase* properties) {
                  properties->SetString("x_source", zmbr::kSourceSilent);
                }));
    QueryPerformanceCounter(&end);
    if (i >= kWarmUp)
      times.push_back(Microseconds(start, end, frequency));
  }
  std::sort(times.begin(), times.end());
  std::printf("track_median_us: %.1f\n", times[times.size() / 2]);
  std::printf("track_p99_us: %.1f\n", times[times.size() * 99 / 100]);
  std::fflush(stdout);
  // ~CReporter destroys the engine: the queue is dropped.
}

void BenchDatagrams() {
  // Bound before the sender exists, so that no early datagram finds the port closed.
  zmbr::bench::DatagramCounter listener(39600);
  if (!listener.ok()) {
    std::printf("datagrams_per_s: error (port 39600 busy)\n");
    return;
  }
  constexpr int kEvents = 2000;
  std::atomic<int> received{0};
  // Ends after 2000 datagrams, or after 5 seconds in which none came, so losses cannot keep it
  // waiting for ever.
  std::thread counter([&] {
    while (received < kEvents && listener.ReceiveOne(std::chrono::seconds(5)))
      ++received;
  });
  zmbr::ReportEndpoint loopback;
  loopback.host = "127.0.0.1";
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner block destroys the sender before the time is taken, so its start and its shutdown
    // both count.
    zmbr::DefaultSender sender(nullptr, loopback);
    for (int i = 0; i < kEvents; ++i) {
      zmbr::DefaultProperties properties;
      properties.SetString("x_source", zmbr::kSourceNormal);
      properties.SetString("version_id", "7.20.1104.0");
      sender.Send(1, zmbr::Datagram, "install_success", &properties, 123456789);
    }
    while (received < kEvents) {
      // Lost datagrams would keep the count below 2000, so the wait gives up after 120 seconds;
      // the rate then includes that wait.
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // After the join the count is final for the lines below; 2000 events in 4 seconds print 500.
  counter.join();
  std::printf("datagrams_per_s: %.0f\n", received / seconds);
  if (received < kEvents)
    std::printf("datagrams_lost: %d\n", kEvents - received.load());
}

}  // namespace

int main() {
  BenchTrack();
  BenchDatagrams();
  return 0;
}

// Real local services of the reporting tests: a UDP listener on the loopback
// datagram port, and the records of the HTTPS test server (started by the
// CTest fixture) read through Wine's Z: drive.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "reporting/Sender.h"

namespace zmbr::test {

using namespace std::chrono_literals;

// Binds the datagram port on 127.0.0.1 (and ::1 where the machine has it),
// as the reporting service would; waits up to two minutes for a port that
// another program holds.
class UdpListener {
 public:
  explicit UdpListener(unsigned short port = 39600);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  bool ok() const { return !sockets_.empty(); }
  // The next datagram, or nothing when none comes within `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = 20s);

 private:
  bool winsock_ = false;
  std::vector<SOCKET> sockets_;
};

// zlib stream to text; nothing when it does not inflate completely.
std::optional<std::string> Inflate(const std::string& compressed);

// A received datagram opened up: header check, inflated text, parsed object.
struct Datagram {
  bool zlib_header = false;  // starts with 0x78 0x9C
  std::string text;
  Json::Value event;
};
std::optional<Datagram> OpenDatagram(const std::string& bytes);

// Receives datagrams until one whose "x_event_id" is `event_name`; the ones
// of this process (IsOurs) before it are appended to `skipped` when given.
// Datagrams of other programs on the machine are passed over.
std::optional<Datagram> ReceiveEvent(UdpListener& listener,
                                     const std::string& event_name,
                                     std::vector<Datagram>* skipped = nullptr);

// Unique per test process, so that the records of one run never mix, and
// nothing that other programs send to the port is taken for ours.
std::string UniqueName(const std::string& behaviour);
// Whether the event's "x_event_id" was made by UniqueName in this process.
bool IsOurs(const Json::Value& event);

// Requests that the HTTPS test server recorded for one event name, each a
// JSON object with "path", "content_type", "host" and "body".
std::vector<Json::Value> HttpsRequests(const std::string& event_name);

// Endpoint of the test HTTPS servers ("localhost", trusting the test
// authority): 29900 is the right one; 29901 shows a certificate for another
// name; 29902 one from an authority nobody trusts.
ReportEndpoint TestEndpoint(unsigned short https_port = 29900);

class RecordingLogSink : public ReportLogSink {
 public:
  void Log(const std::string& text) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace zmbr::test

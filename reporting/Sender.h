// The report sender: a queue and a thread of its own that delivers each event
// either as one zlib-compressed JSON datagram or as a JSON POST over HTTPS.
// Delivery is best effort; nothing is stored on disk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Json.h"
#include "reporting/Properties.h"
#include "reporting/ScopedCurl.h"

namespace zmbr {

enum DeliveryMode : std::int32_t {
  Https = 1,
  Datagram = 2,
};

// Receives the HTTPS response texts and the bodies of accepted events. The
// installer installs none.
class ReportLogSink {
 public:
  virtual ~ReportLogSink() = default;
  virtual void Log(const std::string& text) = 0;
};

class SendBase {
 public:
  virtual ~SendBase() = default;
  virtual bool Send(std::int32_t topic,
                    std::int32_t delivery_mode,
                    const std::string& event_name,
                    PropertiesBase* properties,
                    std::int32_t track_id) = 0;
  // Waits until every event handed over so far has been dealt with (sent, or
  // given up after its attempts), at most `limit`. False when the time ran
  // out first.
  virtual bool WaitUntilSent(std::chrono::milliseconds limit) = 0;
};

// Where the reporting service is. The defaults are the build settings; tests
// point a sender elsewhere.
struct ReportEndpoint {
  ReportEndpoint();
  std::string host;  // DNS name; HTTPS certificates are checked against it
  std::uint16_t datagram_port = 39600;
  std::uint16_t https_port = 29900;
  // PEM certificates trusted besides the Windows certificate store; empty
  // for none. Built in from the build settings.
  std::string ca_pem;
};

class DefaultSender : public SendBase {
 public:
  // The longest that stopping waits for the delivery in hand; every transfer
  // is bounded by its own time-outs well below it.
  static constexpr long kStopWaitMs = 3000;

  explicit DefaultSender(ReportLogSink* log_sink, ReportEndpoint endpoint = ReportEndpoint());
  // Stops the thread after the delivery in hand; queued events are dropped.
  // Waits kStopWaitMs at most: a delivery still under way then is abandoned
  // to the process's end (the thread keeps what it uses alive itself).
  ~DefaultSender() override;
  DefaultSender(const DefaultSender&) = delete;
  DefaultSender& operator=(const DefaultSender&) = delete;

  // Turns the set into the event's JSON object, queues it and returns at
  // once. A set whose text does not parse queues nothing. Always true.
  bool Send(std::int32_t topic,
            std::int32_t delivery_mode,
            const std::string& event_name,
            PropertiesBase* properties,
            std::int32_t track_id) override;
  bool WaitUntilSent(std::chrono::milliseconds limit) override;

 private:
  // Everything the sender thread uses, shared with it, so that a thread that
  // outlives the sender never touches freed memory.
  struct Core;
  std::shared_ptr<Core> core_;
  bool winsock_started_ = false;
  std::thread thread_;  // last: starts after everything above exists
};

// One libcurl easy handle for one HTTPS POST.
class HttpClient {
 public:
  struct Settings {
    long connect_timeout_ms = 3000;
    long timeout_ms = 0;
    long low_speed_limit = 1;
    long low_speed_time_s = 60;
    std::vector<std::string> headers;
    std::string ca_pem;  // see ReportEndpoint
    // When set, the host of the URL is connected at this numeric address
    // while the TLS peer is still verified against the host's name.
    std::string connect_address;
  };
  // Response bodies beyond this size are refused: the body is untrusted.
  static constexpr std::size_t kMaxResponseBytes = 1 << 20;

  explicit HttpClient(Settings settings);

  // The response body of status 200; empty on any failure.
  std::string Post(std::string url, const std::string& body);
  CURL* handle() const { return handle_.Get(); }

 private:
  static std::size_t Append(char* data, std::size_t size, std::size_t count, void* self);

  Settings settings_;
  ScopedCurl handle_;
  ScopedCurlList headers_;
  ScopedCurlList resolve_;
  std::string response_;
  bool response_too_large_ = false;
};

// True when `text` is a JSON object whose "code" is the integer 0 (an
// integral real counts). Any other text, however large or malformed, is false.
bool IsAcceptedResponse(const std::string& text);

}  // namespace zmbr

#include "reporting/Sender.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "reporting/OpenSslStartup.h"
#include "zmbr_report_ca.h"
#include "zmbr_settings.h"

namespace zmbr {
namespace {

constexpr int kAttempts = 3;
// Every transfer, name resolution and connection included, in both modes.
constexpr long kSenderTimeoutMs = 2000;
constexpr const char kContentType[] = "Content-Type:application/json;charset=UTF-8";

// libcurl only speaks stream sockets; hand it a datagram socket of the family
// it resolved, so that its connect-only mode connects a UDP socket.
curl_socket_t OpenDatagramSocket(void*, curlsocktype, curl_sockaddr* address) {
  address->socktype = SOCK_DGRAM;
  address->protocol = IPPROTO_UDP;
  return socket(address->family, SOCK_DGRAM, 0);
}

// A numeric IPv6 address needs brackets wherever a port follows it.
std::string HostForUrl(const std::string& host) {
  if (host.find(':') != std::string::npos)
    return "[" + host + "]";
  return host;
}

// Name resolution counts against the connect time-out; without it libcurl
// allows 300 s. Quick exit: a resolver thread still waiting for a name server
// that never answers is left behind instead of waited for.
void BoundTransfer(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kSenderTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kSenderTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
}

std::string WriteCompact(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);  // compact, one line feed at the end
}

}  // namespace

ReportEndpoint::ReportEndpoint() : host(ZMBR_REPORT_HOST), ca_pem(kZmbrReportCaPem) {}

struct DefaultSender::Core {
  struct Message {
    std::int32_t topic = 0;
    std::int32_t delivery_mode = 0;
    Json::Value payload;
  };

  Core(ReportLogSink* sink, ReportEndpoint where) : log_sink(sink), endpoint(std::move(where)) {}

  void Push(Message message);
  Message Pop();
  void Run();
  void Deliver(const Message& message);
  void SendDatagram(const Message& message);
  void PostHttps(const Message& message);
  // The remembered numeric address when there is one, else the host name.
  const std::string& ChosenHost() const;
  void RememberPeer(CURL* handle);

  ReportLogSink* log_sink;
  const ReportEndpoint endpoint;
  std::map<std::int32_t, std::string> topics;
  std::string remembered_address;  // sender thread only
  bool stop = false;               // under the queue lock
  bool finished = false;           // under the queue lock: Run has returned
  bool delivering = false;         // under the queue lock: a popped event is in hand
  std::deque<Message> queue;
  std::mutex queue_lock;
  std::condition_variable queue_signal;
  std::condition_variable finished_signal;
  std::condition_variable delivered_signal;  // after each event dealt with
};

bool IsAcceptedResponse(const std::string& text) {
  Json::Value answer;
  Json::Reader reader;
  try {
    if (!reader.parse(text, answer, /*collectComments=*/false) || !answer.isObject())
      return false;
  } catch (const std::exception&) {
    return false;  // e.g. nesting deeper than the reader allows
  }
  const Json::Value& code = answer["code"];
  return code.isNumeric() && code.isIntegral() && code.asDouble() == 0;
}

DefaultSender::DefaultSender(ReportLogSink* log_sink, ReportEndpoint endpoint)
    : core_(std::make_shared<Core>(log_sink, std::move(endpoint))) {
  core_->topics = {
      {1, "talvin_event_track"},
      {2, "talvin_quality_track"},
      {3, "talvin_dump_track"},
      {4, "mode4_flow_report"},
  };
  WSADATA data;
  winsock_started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  // Before libcurl starts OpenSSL: no configuration file (which could name
  // modules to load) is ever read. Should OpenSSL not start, the TLS
  // transfers fail; nothing else depends on it.
  (void)StartOpenSslWithoutConfiguration();
  // libcurl appends every TLS session's secrets to the file SSLKEYLOGFILE
  // names, read when it starts: the environment is the user's, and an
  // elevated program must neither write where it points nor give away the
  // keys of its own connections.
  SetEnvironmentVariableW(L"SSLKEYLOGFILE", nullptr);
  curl_global_init(CURL_GLOBAL_ALL);
  thread_ = std::thread([core = core_] {
    core->Run();
    std::lock_guard<std::mutex> hold(core->queue_lock);
    core->finished = true;
    core->finished_signal.notify_all();
  });
}

DefaultSender::~DefaultSender() {
  bool finished = false;
  {
    // Under the lock, so that the thread cannot miss the wake-up between its
    // test of the flag and its wait.
    std::unique_lock<std::mutex> hold(core_->queue_lock);
    core_->stop = true;
    core_->queue_signal.notify_one();
    finished = core_->finished_signal.wait_for(hold, std::chrono::milliseconds(kStopWaitMs),
                                               [this] { return core_->finished; });
  }
  if (!finished) {
    // The process must not stay for a report: the thread holds the core and
    // libcurl's state until the process ends it.
    thread_.detach();
    return;
  }
  thread_.join();
  curl_global_cleanup();
  if (winsock_started_)
    WSACleanup();
}

bool DefaultSender::Send(std::int32_t topic,
                         std::int32_t delivery_mode,
                         const std::string& event_name,
                         PropertiesBase* properties,
                         std::int32_t track_id) {
  DefaultProperties empty;
  if (!properties)
    properties = &empty;
  Json::Value payload;
  Json::Reader reader;
  try {
    if (!reader.parse(properties->ToStyledJson(), payload, /*collectComments=*/false))
      return true;
  } catch (const std::exception&) {
    return true;
  }
  if (!payload.isObject() && !payload.isNull())
    return true;  // an envelope needs an object to sit in
  payload["type"] = "track";
  payload["x_event_id"] = event_name;
  payload["track_id"] = track_id;
  core_->Push(Core::Message{topic, delivery_mode, std::move(payload)});
  return true;
}

bool DefaultSender::WaitUntilSent(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(core_->queue_lock);
  return core_->delivered_signal.wait_for(
      hold, limit, [this] { return core_->queue.empty() && !core_->delivering; });
}

void DefaultSender::Core::Push(Message message) {
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    queue.push_back(std::move(message));
  }
  queue_signal.notify_one();
}

DefaultSender::Core::Message DefaultSender::Core::Pop() {
  std::unique_lock<std::mutex> hold(queue_lock);
  queue_signal.wait(hold, [this] { return !queue.empty() || stop; });
  // Once stopping, what is still queued stays unsent.
  if (stop || queue.empty())
    return Message{};
  Message head = std::move(queue.front());
  queue.pop_front();
  delivering = true;
  return head;
}

void DefaultSender::Core::Run() {
  for (;;) {
    Message message = Pop();
    if (message.topic == 0 && message.payload.isNull()) {
      std::lock_guard<std::mutex> hold(queue_lock);
      if (stop)
        return;
    }
    Deliver(message);
    {
      std::lock_guard<std::mutex> hold(queue_lock);
      delivering = false;
    }
    delivered_signal.notify_all();
  }
}

void DefaultSender::Core::Deliver(const Message& message) {
  if (message.topic == 0 || message.payload.isNull() || message.payload.empty())
    return;
  if (message.delivery_mode == Https)
    PostHttps(message);
  else if (message.delivery_mode == Datagram)
    SendDatagram(message);
}

const std::string& DefaultSender::Core::ChosenHost() const {
  return remembered_address.empty() ? endpoint.host : remembered_address;
}

void DefaultSender::Core::RememberPeer(CURL* handle) {
  if (!remembered_address.empty() || !handle)
    return;
  char* address = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address)
    remembered_address = address;
}

void DefaultSender::Core::SendDatagram(const Message& message) {
  auto topic = topics.find(message.topic);
  if (topic == topics.end())
    return;
  ScopedCurl handle(curl_easy_init());
  if (!handle)
    return;
  const std::string target =
      HostForUrl(ChosenHost()) + ":" + std::to_string(endpoint.datagram_port);
  curl_easy_setopt(handle.Get(), CURLOPT_OPENSOCKETFUNCTION, &OpenDatagramSocket);
  curl_easy_setopt(handle.Get(), CURLOPT_URL, target.c_str());
  curl_easy_setopt(handle.Get(), CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(handle.Get(), CURLOPT_NOSIGNAL, 1L);
  BoundTransfer(handle.Get());
  if (curl_easy_perform(handle.Get()) != CURLE_OK)
    return;  // no address, or none in time: nothing to send to
  RememberPeer(handle.Get());

  Json::Value payload = message.payload;
  payload["_x"] = topic->second;
  const std::string text = WriteCompact(payload);
  // compressBound: the buffer always holds the whole zlib stream, so no
  // datagram ever carries a cut-off one.
  uLongf compressed_size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> compressed(compressed_size);
  if (compress(compressed.data(), &compressed_size, reinterpret_cast<const Bytef*>(text.data()),
               static_cast<uLong>(text.size())) != Z_OK)
    return;
  size_t sent = 0;
  curl_easy_send(handle.Get(), compressed.data(), compressed_size, &sent);
}

void DefaultSender::Core::PostHttps(const Message& message) {
  auto topic = topics.find(message.topic);
  if (topic == topics.end())
    return;
  // The URL keeps the name: the certificate is checked against it even when
  // the connection goes to the remembered address.
  const std::string url = "https://" + HostForUrl(endpoint.host) + ":" +
                          std::to_string(endpoint.https_port) + "/v1/" + topic->second;
  const std::string body = WriteCompact(message.payload);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    {
      // Stopping finishes the delivery in hand, not its retries.
      std::lock_guard<std::mutex> hold(queue_lock);
      if (stop && attempt > 0)
        return;
    }
    HttpClient::Settings settings;
    settings.connect_timeout_ms = kSenderTimeoutMs;
    settings.timeout_ms = kSenderTimeoutMs;
    settings.headers = {kContentType};
    settings.ca_pem = endpoint.ca_pem;
    settings.connect_address = remembered_address;
    HttpClient client(std::move(settings));
    const std::string response = client.Post(url, body);
    RememberPeer(client.handle());
    if (log_sink)
      log_sink->Log(response);
    if (IsAcceptedResponse(response)) {
      if (log_sink)
        log_sink->Log(body);
      return;
    }
  }
}

HttpClient::HttpClient(Settings settings)
    : settings_(std::move(settings)), handle_(curl_easy_init()) {}

std::size_t HttpClient::Append(char* data, std::size_t size, std::size_t count, void* self) {
  auto* client = static_cast<HttpClient*>(self);
  const std::size_t bytes = size * count;
  if (client->response_.size() + bytes > kMaxResponseBytes) {
    client->response_too_large_ = true;
    return 0;  // makes libcurl abort the transfer
  }
  try {
    client->response_.append(data, bytes);
  } catch (const std::exception&) {
    // libcurl is C, built without unwind tables: no exception may leave a
    // callback of it. Out of memory aborts the transfer instead.
    return 0;
  }
  return bytes;
}

std::string HttpClient::Post(std::string url, const std::string& body) {
  if (!handle_)
    return {};
  curl_easy_reset(handle_.Get());
  response_.clear();
  response_too_large_ = false;
  std::replace(url.begin(), url.end(), '\\', '/');

  headers_.Reset();
  curl_slist* headers = nullptr;
  for (const std::string& header : settings_.headers) {
    // Null when the item cannot be added; the list so far stays intact.
    if (curl_slist* extended = curl_slist_append(headers, header.c_str()))
      headers = extended;
  }
  headers_.Reset(headers);
  resolve_.Reset();
  if (!settings_.connect_address.empty()) {
    // "host:port:address" pins the name to the address for this transfer.
    ScopedCurlUrl parts(curl_url());
    ScopedCurlString host;
    ScopedCurlString port;
    if (parts && curl_url_set(parts.Get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts.Get(), CURLUPART_HOST, host.Receive(), 0) == CURLUE_OK &&
        curl_url_get(parts.Get(), CURLUPART_PORT, port.Receive(), CURLU_DEFAULT_PORT) ==
            CURLUE_OK) {
      const std::string entry =
          std::string(host.Get()) + ":" + port.Get() + ":" + HostForUrl(settings_.connect_address);
      resolve_.Reset(curl_slist_append(nullptr, entry.c_str()));
    }
  }

  curl_blob ca_blob{const_cast<char*>(settings_.ca_pem.data()), settings_.ca_pem.size(),
                    CURL_BLOB_COPY};
  CURL* h = handle_.Get();
  // Stops at the first option that libcurl refuses.
  const bool options_set =
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      // HTTPS only, also for redirects: a redirect must not lose TLS.
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings_.connect_timeout_ms) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed_limit) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings_.low_speed_time_s) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings_.timeout_ms) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.Get()) == CURLE_OK &&
      (!resolve_ || curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_.Get()) == CURLE_OK) &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      // What a Windows user's machine trusts, plus the built-in authority.
      curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)) ==
          CURLE_OK &&
      (settings_.ca_pem.empty() ||
       curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca_blob) == CURLE_OK) &&
      curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
      // Also for an empty body: without fields libcurl would read standard input.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpClient::Append) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK;
  if (!options_set)
    return {};
  if (curl_easy_perform(h) != CURLE_OK)
    return {};
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
    return {};
  return response_;
}

}  // namespace zmbr

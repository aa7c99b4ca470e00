/*
 * Receives and unpacks the reports that tests send over UDP, and reads back those the HTTPS server
 * recorded. A datagram goes from the listener's sockets through inflation and JSON parsing to the
 * search for one event name; a failure to receive or unpack comes back as an empty optional. Event
 * names carry a tag fixed for the process, which tells this run's datagrams from foreign ones.
 */
#include "tests/support/ReportTestSupport.h"

#include <ws2tcpip.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

namespace zmbr::test {
namespace {

SOCKET Bind(int family, const char* address, unsigned short port) {
  SOCKET s = socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET)
    return s;
  int buffer = 8 * 1024 * 1024;
  // A large receive buffer lets datagrams queue while the test is busy elsewhere instead of being
  // dropped; a smaller one would still work, so a refusal is ignored.
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof(buffer));
  sockaddr_storage storage{};
  int length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, address, &in->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof(sockaddr_in6);
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

UdpListener::UdpListener(unsigned short port) {
  WSADATA data;
  winsock_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  // Another program on the machine may hold the port for a while (a test
  // process that is ending, another test run): wait for it to come free.
  SOCKET v4 = INVALID_SOCKET;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while ((v4 = Bind(AF_INET, "127.0.0.1", port)) == INVALID_SOCKET &&
         std::chrono::steady_clock::now() < deadline)
    Sleep(100);
  if (v4 == INVALID_SOCKET)
    return;  // the port is the point: without it there is no listener
  sockets_.push_back(v4);
  // IPv6 is tried once and may be missing; ok() depends on the IPv4 socket alone.
  SOCKET v6 = Bind(AF_INET6, "::1", port);
  if (v6 != INVALID_SOCKET)
    sockets_.push_back(v6);
}

UdpListener::~UdpListener() {
  for (SOCKET s : sockets_)
    closesocket(s);
  if (winsock_)
    WSACleanup();
}

std::optional<std::string> UdpListener::Receive(std::chrono::milliseconds timeout) {
  if (sockets_.empty())
    return std::nullopt;
  fd_set readable;
  FD_ZERO(&readable);
  for (SOCKET s : sockets_)
    FD_SET(s, &readable);
  // Whole seconds, and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval wait{static_cast<long>(timeout.count() / 1000),
               static_cast<long>((timeout.count() % 1000) * 1000)};
  if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
    return std::nullopt;
  // Takes one datagram per call, IPv4 first; one waiting on the other socket stays queued for the
  // next call.
  for (SOCKET s : sockets_) {
    if (!FD_ISSET(s, &readable))
      continue;
    // A UDP payload is smaller than 65536 bytes, so none is cut; an empty datagram gives an empty
    // string, not nullopt.
    std::string buffer(65536, '\0');
    const int received = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (received < 0)
      return std::nullopt;
    buffer.resize(static_cast<std::size_t>(received));
    return buffer;
  }
  return std::nullopt;
}

std::optional<std::string> Inflate(const std::string& compressed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  char chunk[4096];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    // Appends just the part of the chunk that was filled: 10000 bytes of text arrive as 4096, 4096
    // and 1808.
    text.append(chunk, sizeof(chunk) - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0)
      break;  // the stream was cut off
  }
  // Bytes left over after the end of the stream count as failure too, as does a stream cut short.
  const bool complete = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete)
    return std::nullopt;
  return text;
}

std::optional<Datagram> OpenDatagram(const std::string& bytes) {
  Datagram datagram;
  // Only recorded, not enforced: a stream with another valid zlib header still opens, and the test
  // can check the flag.
  datagram.zlib_header = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x78 &&
                         static_cast<unsigned char>(bytes[1]) == 0x9C;
  auto text = Inflate(bytes);
  if (!text)
    return std::nullopt;
  datagram.text = *text;
  Json::Reader reader;
  if (!reader.parse(datagram.text, datagram.event, false) || !datagram.event.isObject())
    return std::nullopt;
  return datagram;
}

std::optional<Datagram> ReceiveEvent(UdpListener& listener,
                                     const std::string& event_name,
                                     std::vector<Datagram>* skipped) {
  // Each Receive has its own 20 s limit, so the wait starts anew after every datagram passed over.
  for (;;) {
    auto bytes = listener.Receive();
    if (!bytes)
      return std::nullopt;
    auto datagram = OpenDatagram(*bytes);
    if (!datagram)
      continue;
    if (datagram->event["x_event_id"].asString() == event_name)
      return datagram;
    if (skipped && IsOurs(datagram->event))
      skipped->push_back(*datagram);
  }
}

namespace {
const std::string& RunTag() {
  // Static, so the tag made on first use stays the same for UniqueName and IsOurs; process 12 at
  // tick 3456 gives "_12_3456".
  static const std::string run =
      "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64());
  return run;
}
}  // namespace

std::string UniqueName(const std::string& behaviour) {
  return behaviour + RunTag();
}

bool IsOurs(const Json::Value& event) {
  const std::string name = event["x_event_id"].asString();
  // The size test comes first because the subtraction would wrap for a name shorter than the tag;
  // the tag alone does not count as ours.
  return name.size() > RunTag().size() &&
         name.compare(name.size() - RunTag().size(), std::string::npos, RunTag()) == 0;
}

std::vector<Json::Value> HttpsRequests(const std::string& event_name) {
  std::vector<Json::Value> requests;
  std::ifstream file(std::string(ZMBR_REPORT_SERVICES_DIR) + "/https/" + event_name + ".jsonl");
  std::string line;
  Json::Reader reader;
  // A file that cannot be opened ends the loop at once and gives an empty list; lines that do not
  // parse are left out.
  while (std::getline(file, line)) {
    Json::Value request;
    if (reader.parse(line, request, false))
      requests.push_back(request);
  }
  return requests;
}

ReportEndpoint TestEndpoint(unsigned short https_port) {
  // The servers' own name and authority, whatever this build reports to: the
  // shipped build's HTTPS path is then tested as well as the test build's.
  static const std::string ca_pem = [] {
    std::ifstream file(ZMBR_TEST_CA_FILE, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }();
  ReportEndpoint endpoint;
  endpoint.host = "localhost";
  endpoint.https_port = https_port;
  endpoint.ca_pem = ca_pem;
  return endpoint;
}

void RecordingLogSink::Log(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.push_back(text);
}

std::vector<std::string> RecordingLogSink::lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

}  // namespace zmbr::test

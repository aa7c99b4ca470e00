#include "reporting/Sender.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/ReportTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

using test::HttpsRequests;
using test::UniqueName;

void SendEvent(SendBase& sender,
               std::int32_t topic,
               std::int32_t mode,
               const std::string& name,
               std::int32_t track_id = 123456789) {
  DefaultProperties properties;
  properties.SetString("x_source", "normal");
  sender.Send(topic, mode, name, &properties, track_id);
}

// Waits until the HTTPS server has recorded `count` requests of an event.
bool ServerSaw(const std::string& event_name, std::size_t count) {
  return test::WaitUntil([&] { return HttpsRequests(event_name).size() >= count; });
}

TEST(Sender, DatagramCarriesTheCompressedEventWithItsEnvelope) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  DefaultSender sender(nullptr, test::TestEndpoint());
  const char* const topics[] = {"", "talvin_event_track", "talvin_quality_track",
                                "talvin_dump_track", "mode4_flow_report"};
  for (int topic = 1; topic <= 4; ++topic) {
    DefaultProperties properties;
    properties.SetString("type", "replaced");
    properties.SetString("x_event_id", "replaced");
    properties.SetInt("track_id", 1);
    properties.SetString("zeta", "last");
    properties.SetString("alpha", "first");
    const std::string name = UniqueName("envelope-" + std::to_string(topic));
    EXPECT_TRUE(sender.Send(topic, Datagram, name, &properties, 987654321));
    auto datagram = test::ReceiveEvent(listener, name);
    ASSERT_TRUE(datagram) << name;
    EXPECT_TRUE(datagram->zlib_header);
    const Json::Value& event = datagram->event;
    EXPECT_EQ(event["_x"].asString(), topics[topic]);
    EXPECT_EQ(event["type"].asString(), "track");
    EXPECT_TRUE(event["track_id"].isInt());
    EXPECT_EQ(event["track_id"].asInt(), 987654321);
    EXPECT_EQ(event["alpha"].asString(), "first");
    // Compact, members in ascending byte order, one line feed at the end.
    EXPECT_EQ(datagram->text,
              "{\"_x\":\"" + std::string(topics[topic]) +
                  "\",\"alpha\":\"first\",\"track_id\":987654321,\"type\":\"track\","
                  "\"x_event_id\":\"" +
                  name + "\",\"zeta\":\"last\"}\n");
  }
}

// The sender thread is held up by an HTTPS delivery that the server answers
// after a pause, so that events really wait in the queue.
TEST(Sender, QueuedEventsGoInOrderAndStoppingDropsTheQueue) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  auto sender = std::make_unique<DefaultSender>(nullptr, test::TestEndpoint());

  const std::string first_slow = UniqueName("slow-first");
  SendEvent(*sender, 1, Https, first_slow);
  ASSERT_TRUE(ServerSaw(first_slow, 1));
  const std::string a = UniqueName("queued-a"), b = UniqueName("queued-b");
  SendEvent(*sender, 1, Datagram, a);
  SendEvent(*sender, 1, Datagram, b);
  std::vector<test::Datagram> before;
  ASSERT_TRUE(test::ReceiveEvent(listener, b, &before));
  ASSERT_EQ(before.size(), 1u) << before.back().text;
  EXPECT_EQ(before[0].event["x_event_id"].asString(), a);

  const std::string second_slow = UniqueName("slow-second");
  SendEvent(*sender, 1, Https, second_slow);
  ASSERT_TRUE(ServerSaw(second_slow, 1));
  SendEvent(*sender, 1, Datagram, UniqueName("never-c"));
  SendEvent(*sender, 1, Datagram, UniqueName("never-d"));
  sender.reset();  // finishes the delivery in hand, drops the rest
  EXPECT_EQ(HttpsRequests(second_slow).size(), 1u);
  // The thread has ended: whatever it sent is already waiting here.
  while (auto bytes = listener.Receive(std::chrono::milliseconds(0))) {
    auto datagram = test::OpenDatagram(*bytes);
    EXPECT_FALSE(datagram && test::IsOurs(datagram->event)) << datagram->text;
  }
}

// The installer's end waits for its last event instead of a fixed time: the
// wait gives up at its limit while a delivery is in hand, and otherwise
// returns only once everything queued has gone out.
TEST(Sender, WaitUntilSentReturnsOnceEverythingQueuedIsOut) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  DefaultSender sender(nullptr, test::TestEndpoint());
  EXPECT_TRUE(sender.WaitUntilSent(std::chrono::milliseconds(0)));

  const std::string slow = UniqueName("slow-wait");
  const std::string after = UniqueName("after-slow");
  SendEvent(sender, 1, Https, slow);
  SendEvent(sender, 1, Datagram, after);
  ASSERT_TRUE(ServerSaw(slow, 1));  // the server holds its answer for a second
  EXPECT_FALSE(sender.WaitUntilSent(std::chrono::milliseconds(50)));
  EXPECT_TRUE(sender.WaitUntilSent(std::chrono::seconds(20)));
  // Sent before the wait returned: the datagram is already here.
  bool arrived = false;
  while (auto bytes = listener.Receive(std::chrono::milliseconds(0))) {
    auto datagram = test::OpenDatagram(*bytes);
    arrived |= datagram && datagram->event["x_event_id"].asString() == after;
  }
  EXPECT_TRUE(arrived);
}

TEST(Sender, UnknownTopicsAndModesSendNothing) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  DefaultSender sender(nullptr, test::TestEndpoint());
  const std::string https_topic5 = UniqueName("code-int-topic5");
  SendEvent(sender, 5, Datagram, UniqueName("topic5"));
  SendEvent(sender, 5, Https, https_topic5);
  SendEvent(sender, 1, 0, UniqueName("mode0"));
  SendEvent(sender, 1, 3, UniqueName("mode3"));
  SendEvent(sender, 0, Datagram, UniqueName("topic0"));
  SendEvent(sender, 1, Datagram, UniqueName("marker"));
  std::vector<test::Datagram> before;
  ASSERT_TRUE(test::ReceiveEvent(listener, UniqueName("marker"), &before));
  EXPECT_TRUE(before.empty()) << before.front().text;
  // Delivered in order, so the HTTPS one was dealt with before the marker.
  EXPECT_TRUE(HttpsRequests(https_topic5).empty());
}

struct HttpsCase {
  const char* behaviour;
  std::size_t attempts;
  bool accepted;
  const char* response;  // what the sink is told after each attempt
};

// Every answer of the test server, one sender: status 200 with an integer
// code 0 is accepted at once; anything else takes three attempts. Bodies that
// are too large or not JSON are refused without harm.
TEST(Sender, HttpsAcceptsOnlyCodeZeroAndRetriesTheRest) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  const HttpsCase cases[] = {
      {"code-int", 1, true, "{\"code\":0}"},
      {"code-real", 1, true, "{\"code\":0.0}"},
      {"code-string", 3, false, "{\"code\":\"0\"}"},
      {"status-500", 3, false, ""},
      {"not-json", 3, false, "<html><body>maintenance</body></html>"},
      {"deep", 3, false, nullptr},
      {"huge", 3, false, ""},
      // By now the sender connects to the remembered address; the
      // certificate must still be checked against the host name.
      {"code-int-again", 1, true, "{\"code\":0}"},
  };
  test::RecordingLogSink sink;
  {
    DefaultSender sender(&sink, test::TestEndpoint());
    for (const HttpsCase& c : cases)
      SendEvent(sender, 1, Https, UniqueName(c.behaviour));
    // The datagram goes to the remembered address too.
    SendEvent(sender, 1, Datagram, UniqueName("after-https"));
    ASSERT_TRUE(test::ReceiveEvent(listener, UniqueName("after-https")));
  }

  const std::vector<std::string> lines = sink.lines();
  std::size_t line = 0;
  for (const HttpsCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const std::vector<Json::Value> requests = HttpsRequests(UniqueName(c.behaviour));
    ASSERT_EQ(requests.size(), c.attempts);
    const Json::Value& request = requests[0];
    EXPECT_EQ(request["path"].asString(), "/v1/talvin_event_track");
    EXPECT_EQ(request["content_type"].asString(), "application/json;charset=UTF-8");
    EXPECT_EQ(request["host"].asString(), "localhost:29900");
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(request["body"].asString(), body, false));
    EXPECT_FALSE(body.isMember("_x"));
    EXPECT_EQ(body["type"].asString(), "track");
    EXPECT_EQ(body["x_source"].asString(), "normal");
    for (std::size_t attempt = 0; attempt < c.attempts; ++attempt, ++line) {
      ASSERT_LT(line, lines.size());
      if (c.response) {
        EXPECT_EQ(lines[line], c.response);
      }
      EXPECT_LE(lines[line].size(), HttpClient::kMaxResponseBytes);
    }
    if (c.accepted) {
      ASSERT_LT(line, lines.size());
      EXPECT_EQ(lines[line++], request["body"].asString());
    }
  }
  EXPECT_EQ(line, lines.size());
}

// A certificate for another name, or from an authority that is not trusted,
// is refused: no request reaches the server, three attempts fail.
TEST(Sender, HttpsRefusesAnUnverifiedPeer) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  for (unsigned short port : {29901, 29902}) {
    SCOPED_TRACE(port);
    test::RecordingLogSink sink;
    const std::string name = UniqueName("code-int-port" + std::to_string(port));
    {
      DefaultSender sender(&sink, test::TestEndpoint(port));
      SendEvent(sender, 1, Https, name);
      SendEvent(sender, 1, Datagram, "after_" + name);
      ASSERT_TRUE(test::ReceiveEvent(listener, "after_" + name));
    }
    EXPECT_EQ(sink.lines(), std::vector<std::string>(3, ""));
    EXPECT_TRUE(HttpsRequests(name).empty());
  }
}

// Servers that speak only TLS 1.2 are reached too, whichever of the cipher
// suites that such servers offer they take: AES-GCM, ChaCha20-Poly1305, or
// AES-CBC with HMAC (port 29900 speaks TLS 1.3). The TLS library is built with
// only what a client needs; this is what it must keep.
TEST(Sender, HttpsReachesTls12ServersOfEachCipherKind) {
  for (unsigned short port : {29903, 29904, 29905}) {
    SCOPED_TRACE(port);
    test::RecordingLogSink sink;
    const std::string name = UniqueName("code-int-tls12-port" + std::to_string(port));
    DefaultSender sender(&sink, test::TestEndpoint(port));
    SendEvent(sender, 1, Https, name);
    EXPECT_TRUE(ServerSaw(name, 1));
  }
}

// The remembered address: the connection goes to the given address while the
// certificate is still checked against the name in the URL.
TEST(HttpClient, ConnectsToTheGivenAddressAndVerifiesTheName) {
  const std::string body = "{\"x_event_id\":\"" + UniqueName("code-int-client") + "\"}";
  struct Case {
    const char* url;
    const char* address;
    bool answered;
  };
  const Case cases[] = {
      {"https://localhost:29900/v1/talvin_event_track", "", true},
      {"https:\\\\localhost:29900\\v1\\talvin_event_track", "127.0.0.1", true},
      // Nothing listens there: the address, not the name, is connected.
      {"https://localhost:29900/v1/talvin_event_track", "127.0.0.2", false},
      // The certificate names "localhost", not the address.
      {"https://127.0.0.1:29900/v1/talvin_event_track", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " at " + c.address);
    HttpClient::Settings settings;
    settings.ca_pem = test::TestEndpoint().ca_pem;
    settings.connect_address = c.address;
    settings.timeout_ms = 5000;
    HttpClient client(settings);
    EXPECT_EQ(client.Post(c.url, body), c.answered ? "{\"code\":0}" : "");
  }
}

TEST(HttpClient, ResponseCheckTakesOnlyAnIntegerCodeZero) {
  EXPECT_TRUE(IsAcceptedResponse("{\"code\":0}"));
  EXPECT_TRUE(IsAcceptedResponse("{\"code\":0.0,\"message\":\"ok\"}"));
  for (const char* text : {"", "{}", "{\"code\":\"0\"}", "{\"code\":1}", "{\"code\":0.5}",
                           "{\"code\":false}", "[0]", "0", "{\"code\":null}", "{\"code\":[0]}"})
    EXPECT_FALSE(IsAcceptedResponse(text)) << text;
  EXPECT_FALSE(IsAcceptedResponse(std::string(100000, '[')));
}

}  // namespace
}  // namespace zmbr

/*
 * Drives the reporting front end to end and checks the JSON events that come out of it. Most event
 * checks bind a local UDP listener first, call the front or start a child process, then pick out
 * the resulting event by a name unique to the run. Ownership is tested apart from the network,
 * with a recording sender that flags its own destruction and with a weak pointer that watches a
 * filler. The time tests compare the formatted offset with the system zone and with zones set
 * through TZ, which is process-wide state and has to be put back.
 */
#include "reporting/Reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <vector>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "reporting/Analytics.h"
#include "reporting/Sender.h"
#include "tests/support/ReportTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

// Returned as a set so that a comparison ignores member order and fails on an extra member as well
// as on a missing one.
std::set<std::string> Members(const Json::Value& event) {
  const std::vector<std::string> names = event.getMemberNames();
  return {names.begin(), names.end()};
}

// The whole text must match: upper-case hexadecimal in groups of 8-4-4-4-12, so lower case or
// surrounding braces are refused.
bool IsCookieId(const std::string& text) {
  static const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  return std::regex_match(text, shape);
}

// Checks the members that stay under the front's control whatever the fillers set; only the
// version differs between callers.
void CheckFixedMembers(const Json::Value& event, const std::string& version) {
  EXPECT_EQ(event["_x"].asString(), "talvin_event_track");
  EXPECT_EQ(event["brand"].asString(), "zmbr");
  EXPECT_TRUE(IsCookieId(event["cookie_id"].asString())) << event["cookie_id"].asString();
  static const std::regex local_time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d");
  EXPECT_TRUE(std::regex_match(event["local_time"].asString(), local_time))
      << event["local_time"].asString();
  EXPECT_TRUE(event["track_id"].isInt());
  const int track_id = event["track_id"].asInt();
  // The number is read as three groups of three digits, none below 100. For 123456789 the middle
  // group is 123456 % 1000 = 456 and the last is 789; 200050300 lies in the range but fails
  // because its middle group is 50.
  EXPECT_TRUE(track_id >= 100100100 && track_id <= 999999999 && track_id / 1000 % 1000 >= 100 &&
              track_id % 1000 >= 100)
      << track_id;
  EXPECT_EQ(event["type"].asString(), "track");
  EXPECT_EQ(event["version_id"].asString(), version);
}

// The installer's own road through a front made as the entry point makes
// it: every member of the event table, the common properties and their
// replacement.
TEST(Reporter, EventsCarryEveryMemberAndTheCommonProperties) {
  // The socket has to be bound before the first Track, since a datagram sent to a port without a
  // listener is lost and not repeated.
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  const std::shared_ptr<CReporter> front = CReporter::Create();
  ASSERT_NE(front, nullptr);

  // A null filler; no version configured yet.
  // Event names of this process only: other programs may report to the port.
  const std::string open_event = test::UniqueName("install_pac_open_success");
  const std::string success_event = test::UniqueName("install_success");
  const std::string after_event = test::UniqueName("after_second_common_set");
  EXPECT_TRUE(front->Track(open_event, nullptr));
  auto opened = test::ReceiveEvent(listener, open_event);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->zlib_header);
  // With no filler and no common properties, exactly these eight members remain; a stray default
  // would break the equality.
  EXPECT_EQ(Members(opened->event),
            (std::set<std::string>{"_x", "brand", "cookie_id", "local_time", "track_id", "type",
                                   "version_id", "x_event_id"}));
  CheckFixedMembers(opened->event, "1.0.0.0");
  // Kept to show that later events of this process carry the same id, even after the version and
  // the common properties change.
  const std::string cookie = opened->event["cookie_id"].asString();

  front->SetVersion(L"7.20.1104.0");
  const std::string spid = "1234", sale_id = "77";
  EXPECT_TRUE(front->SetCommonProperties(make_properties([&](PropertiesBase* properties) {
    properties->SetString("spid", spid);
    properties->SetString("x_feature", spid);
    properties->SetString("sale_id", sale_id);
    properties->SetString("x_page", sale_id);
  })));
  // The filler also tries to set brand and local_time. CheckFixedMembers below expects the front's
  // own values, so a filler can add members such as x_source but not override those two.
  EXPECT_TRUE(front->Track(success_event, make_properties([](PropertiesBase* properties) {
                             properties->SetString("x_source", "slience");
                             properties->SetString("brand", "another");
                             properties->SetString("local_time", "yesterday");
                           })));
  auto success = test::ReceiveEvent(listener, success_event);
  ASSERT_TRUE(success);
  EXPECT_EQ(Members(success->event),
            (std::set<std::string>{"_x", "brand", "cookie_id", "local_time", "sale_id", "spid",
                                   "track_id", "type", "version_id", "x_event_id", "x_feature",
                                   "x_page", "x_source"}));
  CheckFixedMembers(success->event, "7.20.1104.0");
  EXPECT_EQ(success->event["cookie_id"].asString(), cookie);
  EXPECT_EQ(success->event["spid"].asString(), "1234");
  EXPECT_EQ(success->event["x_feature"].asString(), "1234");
  EXPECT_EQ(success->event["sale_id"].asString(), "77");
  EXPECT_EQ(success->event["x_page"].asString(), "77");
  EXPECT_EQ(success->event["x_source"].asString(), "slience");

  // A second common set with fewer properties replaces the first entirely.
  front->SetCommonProperties(
      make_properties([](PropertiesBase* properties) { properties->SetString("spid", "5678"); }));
  front->Track(after_event, nullptr);
  auto after = test::ReceiveEvent(listener, after_event);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->event["spid"].asString(), "5678");
  EXPECT_FALSE(after->event.isMember("sale_id"));
  EXPECT_FALSE(after->event.isMember("x_feature"));
  EXPECT_FALSE(after->event.isMember("x_page"));
  EXPECT_EQ(after->event["cookie_id"].asString(), cookie);
}

// Records the events it is given, and when it goes.
class CountingSender : public SendBase {
 public:
  // Holds a reference to the caller's flag, which must therefore outlive the sender: the
  // destructor writes to it.
  explicit CountingSender(bool& destroyed) : destroyed_(destroyed) {}
  ~CountingSender() override { destroyed_ = true; }
  bool Send(std::int32_t,
            std::int32_t,
            const std::string& name,
            PropertiesBase*,
            std::int32_t) override {
    names.push_back(name);
    return true;
  }
  // Send records at once and queues nothing, so there is never anything to wait for.
  bool WaitUntilSent(std::chrono::milliseconds) override { return true; }
  std::vector<std::string> names;

 private:
  bool& destroyed_;
};

// The front owns its engine: whoever holds the front last (the worker, after
// the entry point let go) still reports through it, and the engine with its
// sender goes with that last holder, not before.
TEST(Reporter, TheEngineLivesAsLongAsTheLastHolderOfTheFront) {
  bool sender_destroyed = false;
  auto engine = std::make_unique<Analytics>();
  // The engine owns the sender from SetSender on. This raw pointer is only for looking at the
  // names and dangles once the last holder of the front is gone, so they are read before
  // worker.reset().
  auto* sender = new CountingSender(sender_destroyed);
  ASSERT_TRUE(engine->SetSender(sender));
  auto root = std::make_shared<CReporter>(std::move(engine));
  std::shared_ptr<CReporter> worker = root;
  root.reset();
  EXPECT_FALSE(sender_destroyed);
  EXPECT_TRUE(worker->Track("after_the_root", nullptr));
  EXPECT_EQ(sender->names, std::vector<std::string>{"after_the_root"});
  worker.reset();
  EXPECT_TRUE(sender_destroyed);
}

TEST(Reporter, FillersAreConsumedWithoutAnEngine) {
  CReporter front(nullptr);
  for (int call = 0; call < 2; ++call) {
    auto alive = std::make_shared<int>(0);
    // After alive.reset() the copy captured by the filler is the only owner of the integer, so the
    // weak pointer expires exactly when the filler is deleted. Both entry points must take
    // ownership even though they return false.
    std::weak_ptr<int> watch = alive;
    properties_callback* filler = make_properties([alive](PropertiesBase*) { ++*alive; });
    alive.reset();
    const bool result =
        call == 0 ? front.Track("no_engine", filler) : front.SetCommonProperties(filler);
    EXPECT_FALSE(result);
    EXPECT_TRUE(watch.expired());  // ran and was destroyed
  }
}

TEST(Reporter, LocalTimeShowsTheZoneOffset) {
  const std::string text = FormatLocalTime(std::time(nullptr));
  ASSERT_EQ(text.size(), 25u) << text;
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  // Windows counts the bias in minutes from local time to UTC, hence the change of sign below. A
  // bias of 300 gives -05:00; with a daylight bias of -60 it is 240, giving -04:00.
  LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  const LONG offset = -bias;
  char expected[8];
  std::snprintf(expected, sizeof(expected), "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                std::labs(offset) / 60, std::labs(offset) % 60);
  // Date and time take the first 19 characters, and the sign, hours, colon and minutes the last 6,
  // which makes the 25 checked above.
  EXPECT_EQ(text.substr(19), expected);
}

// The offset is the zone's own, with its sign, also off the hour; checked in
// zones set for this process through the C runtime's TZ variable, not only in
// the machine's zone.
TEST(Reporter, LocalTimeCarriesTheOffsetOfEveryZone) {
  // A fixed moment makes the expected texts constant. TZ counts westward, so its sign is opposite
  // to the printed one: NST3:30 is 3 h 30 min behind UTC, turning 22:13:20 into 18:43:20-03:30.
  const std::time_t moment = 1700000000;  // 2023-11-14 22:13:20 UTC
  const std::pair<const char*, const char*> zones[] = {
      {"CST-8", "2023-11-15T06:13:20+08:00"},   {"EST5", "2023-11-14T17:13:20-05:00"},
      {"NST3:30", "2023-11-14T18:43:20-03:30"}, {"IST-5:30", "2023-11-15T03:43:20+05:30"},
      {"UTC0", "2023-11-14T22:13:20+00:00"},
  };
  const char* current = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once _putenv_s changes the
  // environment.
  const std::string saved = current ? current : "";
  for (const auto& [zone, expected] : zones) {
    _putenv_s("TZ", zone);
    // The C runtime caches the zone, so it must reread TZ after each change. A mismatch does not
    // leave the loop, so the restoring lines after it still run.
    _tzset();
    EXPECT_EQ(FormatLocalTime(moment), expected) << zone;
  }
  _putenv_s("TZ", saved.c_str());
  _tzset();
}

// Each process has its own cookie id; a process that reported ends cleanly.
TEST(Reporter, EveryProcessHasItsOwnCookieId) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  std::set<std::string> cookies;
  for (const char* process : {"first", "second"}) {
    const std::wstring tag = Utf8ToWide(test::UniqueName(process));
    // The child is given only the tag; the event name and the report name are both built from it,
    // so parallel runs do not meet.
    const std::wstring name = L"Local\\report_once_" + tag;
    test::ChildProcess child =
        test::ChildProcess::Start(test::ProgramFolder() + L"report_once.exe", tag);
    ASSERT_TRUE(child.started());
    auto event = test::ReceiveEvent(listener, "report_once_" + WideToUtf8(tag));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event["x_source"].asString(), WideToUtf8(tag));
    cookies.insert(event->event["cookie_id"].asString());
    // OpenEventW finds only an existing object, so the child must have created it by the time its
    // report arrives. The right to modify is what SetEvent needs.
    ScopedHandle done(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    ASSERT_TRUE(done);
    SetEvent(done.Get());
    // Starts as a failure so that a code that was never filled in cannot pass for a clean exit.
    DWORD exit_code = 1;
    ASSERT_TRUE(child.WaitForExit(exit_code));
    EXPECT_EQ(exit_code, 0u);
  }
  // Equal ids would collapse into one entry of the set.
  EXPECT_EQ(cookies.size(), 2u);
  for (const std::string& cookie : cookies)
    EXPECT_TRUE(IsCookieId(cookie)) << cookie;
}

}  // namespace
}  // namespace zmbr

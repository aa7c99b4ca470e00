/*
 * Checks how a store merges its common properties into an event, how track ids are formed, and how
 * long the engine keeps the store and sender it is given. The merge tests call the store directly
 * and read the result back through JSON. The engine tests plug in recording subclasses, and the
 * last one sends real datagrams to a loopback listener. The engine owns the raw pointers it
 * accepts: tests create them with new, never delete them, and may use them only while the engine
 * lives.
 */
#include "reporting/Analytics.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <vector>

#include "reporting/Sender.h"
#include "tests/support/ReportTestSupport.h"

namespace zmbr {
namespace {

// Upper-case hexadecimal groups of 8, 4, 4, 4 and 12 digits without braces. regex_match must cover
// the whole text, so extra characters at either end fail.
bool IsCookieId(const std::string& text) {
  static const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  return std::regex_match(text, shape);
}

// Reads the properties back from their JSON text, so the tests see the types that are really
// written out. The last argument of parse drops comments.
Json::Value Parsed(const PropertiesBase& properties) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(properties.ToStyledJson(), value, false));
  return value;
}

TEST(DataStore, MergesCommonSetsWithTheirPrecedenceAndConversions) {
  DefaultDater store;
  DefaultProperties base;
  base.SetBool("flag", true);
  base.SetBool("off", false);
  base.SetDouble("two", 2.0);
  base.SetDouble("half", 2.5);
  base.SetDouble("huge", 1e30);
  base.SetInt64("big", 1LL << 40);
  base.SetIntArray("list", {4, 5});
  base.SetString("shared", "base");
  base.SetString("base_over_event", "base");
  // A base set cannot replace the store's own cookie id, as the check after the merge shows.
  base.SetString("cookie_id", "not the store's");
  store.SetBaseProperties(&base);
  DefaultProperties override_set;
  override_set.SetString("shared", "override");
  store.SetOverrideProperties(&override_set);
  // The store took copies: later changes of the given sets do not count.
  base.SetString("late", "ignored");

  DefaultProperties event;
  event.SetString("shared", "event");
  event.SetString("base_over_event", "event");
  event.SetString("own", "kept");
  store.MergeInto(&event);
  const Json::Value merged = Parsed(event);

  // Booleans are written as the integers 1 and 0.
  EXPECT_TRUE(merged["flag"].isInt() && !merged["flag"].isBool());
  EXPECT_EQ(merged["flag"].asInt(), 1);
  EXPECT_EQ(merged["off"].asInt(), 0);
  // The type is compared because asInt would also accept a real 2.0. Doubles with a whole value
  // become integers, while 2.5 and 1e30, which is far beyond any integer type, stay real.
  EXPECT_EQ(merged["two"].type(), Json::intValue);
  EXPECT_EQ(merged["two"].asInt(), 2);
  EXPECT_EQ(merged["half"].type(), Json::realValue);
  EXPECT_EQ(merged["half"].asDouble(), 2.5);
  EXPECT_EQ(merged["huge"].type(), Json::realValue);
  EXPECT_EQ(merged["big"].asInt64(), 1LL << 40);
  ASSERT_EQ(merged["list"].size(), 2u);
  EXPECT_EQ(merged["list"][1].asInt(), 5);
  // The override set beats the base set, and the base set beats the event. A key found only in the
  // event, such as "own", is kept.
  EXPECT_EQ(merged["shared"].asString(), "override");
  EXPECT_EQ(merged["base_over_event"].asString(), "base");
  EXPECT_EQ(merged["own"].asString(), "kept");
  EXPECT_FALSE(merged.isMember("late"));
  EXPECT_EQ(merged["cookie_id"].asString(), store.cookie_id());
  EXPECT_TRUE(IsCookieId(store.cookie_id())) << store.cookie_id();

  // A new base set replaces the whole earlier one.
  DefaultProperties fewer;
  fewer.SetString("only", "this");
  store.SetBaseProperties(&fewer);
  DefaultProperties next;
  store.MergeInto(&next);
  const Json::Value second = Parsed(next);
  EXPECT_FALSE(second.isMember("flag"));
  EXPECT_EQ(second["only"].asString(), "this");
  // Replacing the base set leaves the override set and the cookie id as they were.
  EXPECT_EQ(second["shared"].asString(), "override");
  EXPECT_EQ(second["cookie_id"].asString(), store.cookie_id());
}

TEST(DataStore, EachStoreHasItsOwnCookieId) {
  DefaultDater first;
  DefaultDater second;
  EXPECT_TRUE(IsCookieId(first.cookie_id()));
  EXPECT_NE(first.cookie_id(), second.cookie_id());
}

TEST(Analytics, TrackIdGroupsStayWithin100And999) {
  struct Case {
    std::uint32_t r1, r2, r3;
    std::int32_t id;
  };
  // Each draw gives one group of three digits, 100 + draw % 900, with the first draw leftmost. In
  // the last case 4294967295 % 900 is 795, giving 895; 5 gives 105; 123456 % 900 is 156, giving
  // 256. The largest id, 999999999, still fits in 32 signed bits.
  const Case cases[] = {
      {0, 0, 0, 100100100},
      {899, 899, 899, 999999999},
      {900, 1800, 2700, 100100100},
      {0xFFFFFFFFu, 5, 123456, 895105256},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Analytics::TrackIdFromDraws(c.r1, c.r2, c.r3), c.id);
}

// Records the track ids it is given, and whether it was destroyed.
class RecordingSender : public SendBase {
 public:
  // The flag is optional, but when given it must outlive the sender, which writes it in its
  // destructor.
  explicit RecordingSender(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~RecordingSender() override {
    if (destroyed_)
      *destroyed_ = true;
  }
  bool Send(std::int32_t,
            std::int32_t,
            const std::string&,
            PropertiesBase*,
            std::int32_t id) override {
    ids.push_back(id);
    return true;
  }
  // Records on Send: nothing is ever left to wait for.
  bool WaitUntilSent(std::chrono::milliseconds) override { return true; }
  std::vector<std::int32_t> ids;

 private:
  bool* destroyed_;
};

class RecordingStore : public DefaultDater {
 public:
  explicit RecordingStore(bool* destroyed) : destroyed_(destroyed) {}
  ~RecordingStore() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// Given again the store or sender it holds, the engine keeps it alive.
TEST(Analytics, SettingTheHeldStoreOrSenderAgainKeepsIt) {
  // Held by pointer so that the test can end the engine while the two flags are still in scope.
  auto engine = std::make_unique<Analytics>();
  bool store_destroyed = false;
  bool sender_destroyed = false;
  auto* store = new RecordingStore(&store_destroyed);
  auto* sender = new RecordingSender(&sender_destroyed);
  ASSERT_TRUE(engine->SetDataStore(store));
  ASSERT_TRUE(engine->SetSender(sender));
  // Setting an object deletes the one held before. Without a check for the same pointer, this call
  // would leave the engine with a deleted store.
  EXPECT_TRUE(engine->SetDataStore(store));
  EXPECT_TRUE(engine->SetSender(sender));
  EXPECT_FALSE(store_destroyed);
  EXPECT_FALSE(sender_destroyed);
  EXPECT_TRUE(engine->Track(1, Datagram, "still there"));
  EXPECT_EQ(sender->ids.size(), 1u);
  engine.reset();
  EXPECT_TRUE(store_destroyed);
  EXPECT_TRUE(sender_destroyed);
}

// Engines made one after the other, within the same second, draw different
// track ids: the generator is seeded with more than the time in seconds.
TEST(Analytics, EnginesOfTheSameSecondDrawDifferentTrackIds) {
  // Equal sequences collapse into one entry, so the set reaches five entries only if no two
  // engines drew the same three ids.
  std::set<std::vector<std::int32_t>> sequences;
  constexpr int kEngines = 5;
  for (int i = 0; i < kEngines; ++i) {
    Analytics engine;
    auto* sender = new RecordingSender;
    ASSERT_TRUE(engine.SetSender(sender));
    for (int event = 0; event < 3; ++event)
      engine.Track(1, Datagram, "seeded");
    // The ids are copied here because the sender ends with its engine at the close of each round.
    sequences.insert(sender->ids);
  }
  EXPECT_EQ(sequences.size(), static_cast<size_t>(kEngines));
}

// Real draws through the engine to a loopback listener: every track id in
// range, one cookie id for all events of the engine's store.
TEST(Analytics, EventsCarryTrackIdsAndOneCookieId) {
  test::UdpListener listener;
  ASSERT_TRUE(listener.ok());
  auto engine = std::make_unique<Analytics>();
  // Null is refused for both, and the engine stays usable.
  EXPECT_FALSE(engine->SetDataStore(nullptr));
  EXPECT_FALSE(engine->SetSender(nullptr));
  // No sender yet: the event is dropped and Track still succeeds.
  EXPECT_TRUE(engine->Track(1, Datagram, "dropped"));
  auto* store = new DefaultDater;
  // Copied before the store is handed over, so the comparison below does not depend on the store.
  const std::string cookie = store->cookie_id();
  ASSERT_TRUE(engine->SetDataStore(store));
  ASSERT_TRUE(engine->SetSender(new DefaultSender(nullptr, test::TestEndpoint())));
  DefaultProperties base;
  base.SetString("spid", "1234");
  EXPECT_TRUE(engine->SetBaseProperties(&base));

  constexpr int kEvents = 40;
  for (int i = 0; i < kEvents; ++i)
    EXPECT_TRUE(engine->Track(1, Datagram, test::UniqueName("draw-" + std::to_string(i))));
  std::set<std::int64_t> ids;
  for (int i = 0; i < kEvents; ++i) {
    // Each event has a name of its own, so a datagram is matched to the event that sent it.
    auto datagram = test::ReceiveEvent(listener, test::UniqueName("draw-" + std::to_string(i)));
    ASSERT_TRUE(datagram) << i;
    const Json::Value& event = datagram->event;
    EXPECT_EQ(event["cookie_id"].asString(), cookie);
    EXPECT_EQ(event["spid"].asString(), "1234");
    const std::int64_t id = event["track_id"].asInt64();
    EXPECT_GE(id, 100100100);
    EXPECT_LE(id, 999999999);
    // The overall range is not enough: 123045678 lies within it, but its middle group 045 is below
    // 100. Each group is therefore checked by itself.
    EXPECT_GE(id / 1000000, 100);
    EXPECT_GE(id / 1000 % 1000, 100);
    EXPECT_GE(id % 1000, 100);
    ids.insert(id);
  }
  // With 900 values per group there are 729 million possible ids, so 40 real draws give well over
  // 20 different ones.
  EXPECT_GT(ids.size(), kEvents / 2u);  // drawn, not one constant
}

}  // namespace
}  // namespace zmbr

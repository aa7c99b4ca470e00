// The analytics engine between the report front and the sender, and its data
// store of common properties and the visitor cookie. All state lives in
// memory for one run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "reporting/Properties.h"

namespace zmbr {

class SendBase;
class ReportLogSink;

// The data store's interface: holds the common property sets merged into
// every event and the cookie id.
class DataBase {
 public:
  virtual ~DataBase() = default;
  virtual void SetOverrideProperties(PropertiesBase* properties) = 0;
  virtual void SetBaseProperties(PropertiesBase* properties) = 0;
  virtual void MergeInto(PropertiesBase* target) = 0;
};

// The data store: one per engine, in memory for one run.
class DefaultDater : public DataBase {
 public:
  // Makes the cookie id of this run.
  DefaultDater();

  void SetOverrideProperties(PropertiesBase* properties) override;
  void SetBaseProperties(PropertiesBase* properties) override;
  // Event properties < base set < override set < "cookie_id".
  void MergeInto(PropertiesBase* target) override;

  const std::string& cookie_id() const { return cookie_id_; }

 private:
  DefaultProperties override_set_;
  DefaultProperties base_set_;
  std::string cookie_id_;
  std::mutex override_lock_;
  std::mutex base_lock_;
};

// The GUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" of a new GUID, or empty
// when the system cannot make one.
std::string NewCookieId();

// Merges every member of `source` into `target` through its setters: strings
// stay strings, booleans become 1 and 0, integral numbers within 64 bits
// become integers, other numbers reals, arrays integer arrays; null members
// and nested objects are skipped.
void MergeMembers(const Json::Value& source, PropertiesBase* target);

class AnalyticsBase {
 public:
  virtual bool SetDataStore(DataBase* store) = 0;
  virtual bool SetSender(SendBase* sender) = 0;
  virtual bool SetLogSink(ReportLogSink* sink) = 0;
  virtual bool Init() = 0;
  virtual bool SetOverrideProperties(PropertiesBase* properties) = 0;
  virtual bool SetBaseProperties(PropertiesBase* properties) = 0;
  virtual bool Track(std::int32_t topic,
                     std::int32_t delivery_mode,
                     const std::string& event_name,
                     PropertiesBase* properties) = 0;
  virtual bool Track(std::int32_t topic,
                     std::int32_t delivery_mode,
                     const std::string& event_name) = 0;
  // Waits, at most `limit`, until the sender has dealt with every event
  // tracked so far. False when the time ran out first.
  virtual bool WaitUntilSent(std::chrono::milliseconds limit) = 0;
  virtual ~AnalyticsBase() = default;
};

// The engine of one report front: made with the front (CReporter::Create)
// and destroyed with it.
class Analytics : public AnalyticsBase {
 public:
  // No store and no sender yet; the generator is seeded now.
  Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // Takes ownership; a store or sender set earlier is destroyed.
  bool SetDataStore(DataBase* store) override;
  bool SetSender(SendBase* sender) override;
  // Not owned; reaches the sender through a later Init().
  bool SetLogSink(ReportLogSink* sink) override;
  // Creates the data store (cookie id made now) and the sender (its thread
  // starts now).
  bool Init() override;
  bool SetOverrideProperties(PropertiesBase* properties) override;
  bool SetBaseProperties(PropertiesBase* properties) override;
  // Merges the common properties into `properties`, draws the track id and
  // queues the event; never waits for the network. Always true.
  bool Track(std::int32_t topic,
             std::int32_t delivery_mode,
             const std::string& event_name,
             PropertiesBase* properties) override;
  bool Track(std::int32_t topic,
             std::int32_t delivery_mode,
             const std::string& event_name) override;
  // True at once without a sender.
  bool WaitUntilSent(std::chrono::milliseconds limit) override;
  // Stops the sender (queued events are dropped), then drops the store.
  ~Analytics() override;

  // Nine digits whose three-digit groups each lie in 100..999.
  static std::int32_t TrackIdFromDraws(std::uint32_t r1, std::uint32_t r2, std::uint32_t r3);

 private:
  std::unique_ptr<DataBase> store_;
  std::unique_ptr<SendBase> sender_;
  ReportLogSink* log_sink_ = nullptr;
  std::mutex engine_lock_;
  std::mt19937 generator_;
};

}  // namespace zmbr

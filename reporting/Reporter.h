// What the rest of the installer sees of usage reporting: report an event by
// name, and replace the common properties that every later event carries.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "reporting/Analytics.h"
#include "reporting/Properties.h"

namespace zmbr {

// The events' "x_source": how the run was started. The silent road's value
// keeps the spelling that the reporting service stores and counts by.
inline constexpr char kSourceSilent[] = "slience";
inline constexpr char kSourceNormal[] = "normal";

// One per run: the program's entry point makes it and hands it to whoever
// reports (the silent road, the window, the worker); it lives as long as the
// last of them holds it.
class CReporter {
 public:
  // A front with an engine of its own, initialised: its data store (the
  // run's cookie id is made now) and its sender (whose thread starts now).
  static std::shared_ptr<CReporter> Create();

  // A front over `engine` as it is (not initialised here); null makes a front
  // without engine.
  explicit CReporter(std::unique_ptr<AnalyticsBase> engine);
  // Destroys the engine, which stops the sender thread; queued events are
  // dropped.
  ~CReporter();
  CReporter(const CReporter&) = delete;
  CReporter& operator=(const CReporter&) = delete;

  // The product version that every later event carries as "version_id"
  // (its ANSI text; "1.0.0.0" while empty). The program's entry point sets
  // it from the configuration before anything is reported.
  void SetVersion(const std::wstring& version);

  // Both consume `filler` (may be null): it runs first, exactly once, also
  // without an engine. False only when there is no engine.
  bool Track(const std::string& event_name, properties_callback* filler);
  bool SetCommonProperties(properties_callback* filler);
  // Waits until the events tracked so far have been sent (or given up), at
  // most `limit`. False when the time ran out or there is no engine.
  bool WaitUntilSent(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<AnalyticsBase> engine_;
  std::mutex version_lock_;
  std::string version_;
};

// "2024-05-01T10:20:30+08:00": the local time with its offset from UTC.
std::string FormatLocalTime(std::time_t now);

}  // namespace zmbr

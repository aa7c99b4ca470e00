// What the rest of the installer sees of usage reporting: report an event by
// name, and replace the common properties that every later event carries.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "reporting/Properties.h"

namespace zmbr {

class AnalyticsBase;

// The events' "x_source": how the run was started. The silent road's value
// keeps the spelling that the reporting service stores and counts by.
inline constexpr char kSourceSilent[] = "slience";
inline constexpr char kSourceNormal[] = "normal";

class CReporter {
 public:
  // The process-wide front, created by the first call from whichever thread
  // together with the engine, the data store and the sender thread.
  static std::shared_ptr<CReporter> Instance();

  // A front over `engine` as it is (not initialised here); null makes a front
  // without engine. The process-wide one uses the engine singleton.
  explicit CReporter(AnalyticsBase* engine);
  // Releases the engine singleton when the engine is that singleton, which
  // stops the sender thread; queued events are dropped.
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
  AnalyticsBase* engine_;
  bool engine_is_singleton_;
  std::mutex version_lock_;
  std::string version_;
};

// "2024-05-01T10:20:30+08:00": the local time with its offset from UTC.
std::string FormatLocalTime(std::time_t now);

}  // namespace zmbr

#include "reporting/Reporter.h"

#include <cstdio>
#include <ctime>

#include "common/TextConversion.h"
#include "reporting/Analytics.h"
#include "reporting/Sender.h"

namespace zmbr {
namespace {

constexpr char kBrand[] = "zmbr";
constexpr char kFallbackVersion[] = "1.0.0.0";
constexpr std::int32_t kEventTrackTopic = 1;

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  // Years start in March here, which puts the leap day last: January and February count to the
  // year before.
  year -= month <= 2;
  // Rounds down for negative years too: -1 gives (-1 - 399) / 400 = -1, not 0.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // Days since 1 March: 1 May gives (153 * 2 + 2) / 5 + 1 - 1 = 61, March's 31 plus April's 30.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days; subtracting 719468 makes 1970-01-01 day 0.
  return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

}  // namespace

std::string FormatLocalTime(std::time_t now) {
  std::tm local{};
  if (localtime_s(&local, &now) != 0)
    return {};
  char text[30] = {};
  if (std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local) == 0)
    return {};
  // The C runtime's "%z" gives the zone's name, not its offset: derive the
  // offset from the local calendar fields instead.
  const long long local_seconds =
      DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday)) *
          86400 +
      local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  long long offset_minutes = (local_seconds - static_cast<long long>(now)) / 60;
  // The sign is split off before the division: -210 minutes print as "-03:30", 480 as "+08:00".
  const char sign = offset_minutes < 0 ? '-' : '+';
  if (offset_minutes < 0)
    offset_minutes = -offset_minutes;
  char zone[16];
  std::snprintf(zone, sizeof(zone), "%c%02lld:%02lld", sign, offset_minutes / 60,
                offset_minutes % 60);
  return std::string(text) + zone;
}

std::shared_ptr<CReporter> CReporter::Create() {
  std::unique_ptr<Analytics> engine;
  try {
    engine = std::make_unique<Analytics>();
  } catch (...) {
    // Reporting never stops an installation: the front works without one.
  }
  if (engine)
    engine->Init();
  return std::make_shared<CReporter>(std::move(engine));
}

CReporter::CReporter(std::unique_ptr<AnalyticsBase> engine) : engine_(std::move(engine)) {}

CReporter::~CReporter() = default;

void CReporter::SetVersion(const std::wstring& version) {
  std::lock_guard<std::mutex> hold(version_lock_);
  version_ = WideToAnsi(version);
}

bool CReporter::Track(const std::string& event_name, properties_callback* filler) {
  DefaultProperties properties;
  // Comes before the engine test because invoke() also destroys the filler; an earlier return
  // would leak it.
  if (filler)
    filler->invoke(&properties);
  // Set after the filler ran, so these three names replace equal ones from the caller.
  properties.SetString("local_time", FormatLocalTime(std::time(nullptr)));
  std::string version;
  {
    std::lock_guard<std::mutex> hold(version_lock_);
    version = version_;
  }
  if (version.empty())
    version = kFallbackVersion;
  properties.SetString("version_id", version);
  properties.SetString("brand", kBrand);
  if (!engine_)
    return false;
  return engine_->Track(kEventTrackTopic, Datagram, event_name, &properties);
}

bool CReporter::SetCommonProperties(properties_callback* filler) {
  DefaultProperties properties;
  if (filler)
    filler->invoke(&properties);
  if (!engine_)
    return false;
  return engine_->SetBaseProperties(&properties);
}

bool CReporter::WaitUntilSent(std::chrono::milliseconds limit) {
  return engine_ && engine_->WaitUntilSent(limit);
}

}  // namespace zmbr

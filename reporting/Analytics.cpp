#include "reporting/Analytics.h"

#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "reporting/Sender.h"

namespace zmbr {
namespace {

// A copy of a set, taken the way every consumer takes one: its styled text
// parsed back. False when the text does not parse.
bool CopyOf(const PropertiesBase& properties, Json::Value& copy) {
  Json::Reader reader;
  try {
    return reader.parse(properties.ToStyledJson(), copy, /*collectComments=*/false);
  } catch (const std::exception&) {
    return false;
  }
}

std::int32_t ToInt32(const Json::Value& item) {
  if (item.isConvertibleTo(Json::intValue))
    return item.asInt();
  return 0;
}

void ReplaceWithCopy(PropertiesBase* properties, DefaultProperties& target) {
  if (auto* given = dynamic_cast<DefaultProperties*>(properties)) {
    target.Assign(given->value());
    return;
  }
  Json::Value copy;
  if (CopyOf(*properties, copy))
    target.Assign(std::move(copy));
}

}  // namespace

std::string NewCookieId() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid)))
    return {};
  char text[40];
  std::snprintf(text, sizeof(text), "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

void MergeMembers(const Json::Value& source, PropertiesBase* target) {
  if (!source.isObject())
    return;
  // getMemberNames() lists the names in ascending byte order.
  for (const std::string& name : source.getMemberNames()) {
    const Json::Value& member = source[name];
    if (member.isString())
      target->SetString(name, member.asString());
    if (member.isNumeric()) {
      target->SetDouble(name, member.asDouble());
      if (member.isInt())
        target->SetInt(name, member.asInt());
      if (member.isInt64())
        target->SetInt64(name, member.asInt64());
    }
    if (member.isBool())
      target->SetInt(name, member.asBool() ? 1 : 0);
    if (member.isArray()) {
      std::vector<std::int32_t> items;
      for (const Json::Value& item : member)
        items.push_back(ToInt32(item));
      target->SetIntArray(name, items);
    }
  }
}

DefaultDater::DefaultDater() : cookie_id_(NewCookieId()) {}

void DefaultDater::SetOverrideProperties(PropertiesBase* properties) {
  if (!properties)
    return;
  std::lock_guard<std::mutex> hold(override_lock_);
  ReplaceWithCopy(properties, override_set_);
}

void DefaultDater::SetBaseProperties(PropertiesBase* properties) {
  if (!properties)
    return;
  std::lock_guard<std::mutex> hold(base_lock_);
  ReplaceWithCopy(properties, base_set_);
}

void DefaultDater::MergeInto(PropertiesBase* target) {
  if (!target)
    return;
  // One lock at a time, so there is no lock order to keep.
  {
    std::lock_guard<std::mutex> hold(base_lock_);
    Json::Value copy;
    if (CopyOf(base_set_, copy))
      MergeMembers(copy, target);
  }
  {
    std::lock_guard<std::mutex> hold(override_lock_);
    Json::Value copy;
    if (CopyOf(override_set_, copy))
      MergeMembers(copy, target);
  }
  target->SetString("cookie_id", cookie_id_);
}

// Track ids must differ between installers started in the same second (a
// time in seconds would give them the same sequence): the seed mixes the
// system's random source with the time in its finest unit and the process.
Analytics::Analytics() {
  std::random_device device;
  const auto now =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::seed_seq seed{device(),
                     device(),
                     static_cast<std::uint32_t>(now),
                     static_cast<std::uint32_t>(now >> 32),
                     static_cast<std::uint32_t>(ticks),
                     static_cast<std::uint32_t>(GetCurrentProcessId())};
  generator_.seed(seed);
}

Analytics::~Analytics() {
  // The sender first: its thread must be gone before the store it never
  // touches, and queued events are dropped with it.
  sender_.reset();
  store_.reset();
}

bool Analytics::SetDataStore(DataBase* store) {
  if (!store)
    return false;
  if (store != store_.get())  // the one held already stays alive
    store_.reset(store);
  return true;
}

bool Analytics::SetSender(SendBase* sender) {
  if (!sender)
    return false;
  if (sender != sender_.get())
    sender_.reset(sender);
  return true;
}

bool Analytics::SetLogSink(ReportLogSink* sink) {
  if (!sink)
    return false;
  log_sink_ = sink;
  return true;
}

bool Analytics::Init() {
  store_ = std::make_unique<DefaultDater>();
  sender_ = std::make_unique<DefaultSender>(log_sink_);
  return true;
}

bool Analytics::SetOverrideProperties(PropertiesBase* properties) {
  if (store_)
    store_->SetOverrideProperties(properties);
  return true;
}

bool Analytics::SetBaseProperties(PropertiesBase* properties) {
  if (store_)
    store_->SetBaseProperties(properties);
  return true;
}

std::int32_t Analytics::TrackIdFromDraws(std::uint32_t r1, std::uint32_t r2, std::uint32_t r3) {
  return static_cast<std::int32_t>((r1 % 900 + 100) * 1000000 + (r2 % 900 + 100) * 1000 +
                                   (r3 % 900 + 100));
}

bool Analytics::Track(std::int32_t topic,
                      std::int32_t delivery_mode,
                      const std::string& event_name,
                      PropertiesBase* properties) {
  DefaultProperties empty;
  if (!properties)
    properties = &empty;
  if (store_)
    store_->MergeInto(properties);
  if (!sender_)
    return true;
  std::uint32_t r1, r2, r3;
  {
    std::lock_guard<std::mutex> hold(engine_lock_);
    r1 = generator_();
    r2 = generator_();
    r3 = generator_();
  }
  sender_->Send(topic, delivery_mode, event_name, properties, TrackIdFromDraws(r1, r2, r3));
  return true;
}

bool Analytics::Track(std::int32_t topic,
                      std::int32_t delivery_mode,
                      const std::string& event_name) {
  DefaultProperties properties;
  return Track(topic, delivery_mode, event_name, &properties);
}

bool Analytics::WaitUntilSent(std::chrono::milliseconds limit) {
  return !sender_ || sender_->WaitUntilSent(limit);
}

}  // namespace zmbr

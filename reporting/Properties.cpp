#include "reporting/Properties.h"

namespace zmbr {

void DefaultProperties::SetDouble(const std::string& name, double value) {
  value_[name] = Json::Value(value);
}

void DefaultProperties::SetInt64(const std::string& name, std::int64_t value) {
  value_[name] = Json::Value(static_cast<Json::Int64>(value));
}

void DefaultProperties::SetInt(const std::string& name, std::int32_t value) {
  // Widened to Int64, so both integer setters store the same JSON type.
  value_[name] = Json::Value(static_cast<Json::Int64>(value));
}

void DefaultProperties::SetString(const std::string& name, const char* value) {
  value_[name] = Json::Value(value ? value : "");
}

void DefaultProperties::SetString(const std::string& name, const std::string& value) {
  // The full length, embedded zero bytes included.
  value_[name] = Json::Value(value.data(), value.data() + value.size());
}

void DefaultProperties::SetBool(const std::string& name, bool value) {
  value_[name] = Json::Value(value);
}

void DefaultProperties::SetIntArray(const std::string& name,
                                    const std::vector<std::int32_t>& values) {
  Json::Value array;  // stays null for an empty list
  // The first append turns the null value into an array.
  for (std::int32_t item : values)
    array.append(Json::Value(static_cast<Json::Int64>(item)));
  value_[name] = std::move(array);
}

std::string DefaultProperties::ToStyledJson() const {
  // The library's own styled writer: its stream-based one is not built.
  Json::StyledWriter writer;
  return writer.write(value_);
}

void properties_impl::invoke(PropertiesBase* properties) {
  if (fill_)
    fill_(properties);
  // Must stay the last statement, since no member exists after it; the object has to come from
  // new, as in make_properties.
  delete this;
}

}  // namespace zmbr

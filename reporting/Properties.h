// Property sets that travel with every usage event, and the one-shot fillers
// with which callers write into them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Json.h"

namespace zmbr {

// A collection of typed, named values. Each setter replaces whatever the
// name held before, whatever its type.
class PropertiesBase {
 public:
  virtual ~PropertiesBase() = default;
  virtual void SetDouble(const std::string& name, double value) = 0;
  virtual void SetInt64(const std::string& name, std::int64_t value) = 0;
  virtual void SetInt(const std::string& name, std::int32_t value) = 0;
  // A null pointer stores the empty string.
  virtual void SetString(const std::string& name, const char* value) = 0;
  virtual void SetString(const std::string& name, const std::string& value) = 0;
  virtual void SetBool(const std::string& name, bool value) = 0;
  // An empty list stores JSON null, not an empty array.
  virtual void SetIntArray(const std::string& name, const std::vector<std::int32_t>& values) = 0;
  // The whole set as indented JSON text; copies of a set are taken by
  // parsing this text back.
  virtual std::string ToStyledJson() const = 0;
};

class DefaultProperties : public PropertiesBase {
 public:
  void SetDouble(const std::string& name, double value) override;
  void SetInt64(const std::string& name, std::int64_t value) override;
  void SetInt(const std::string& name, std::int32_t value) override;
  void SetString(const std::string& name, const char* value) override;
  void SetString(const std::string& name, const std::string& value) override;
  void SetBool(const std::string& name, bool value) override;
  void SetIntArray(const std::string& name, const std::vector<std::int32_t>& values) override;
  std::string ToStyledJson() const override;

  // Null until the first assignment, then an object.
  const Json::Value& value() const { return value_; }
  // Replaces the whole set.
  void Assign(Json::Value value) { value_ = std::move(value); }

 private:
  Json::Value value_;
};

// A filler is used once: invoke() runs it and then destroys it.
class properties_callback {
 public:
  virtual void invoke(PropertiesBase* properties) = 0;

 protected:
  virtual ~properties_callback() = default;
};

class properties_impl : public properties_callback {
 public:
  explicit properties_impl(std::function<void(PropertiesBase*)> fill) : fill_(std::move(fill)) {}
  // Calls the function (when there is one) and deletes this object.
  void invoke(PropertiesBase* properties) override;

 private:
  std::function<void(PropertiesBase*)> fill_;
};

// The filler's ownership passes to the report call that receives it, which
// invokes it exactly once. Lambdas may capture locals by reference because
// the filler runs inside that call, on the caller's thread.
template <typename Fill>
properties_callback* make_properties(Fill&& fill) {
  return new properties_impl(std::function<void(PropertiesBase*)>(std::forward<Fill>(fill)));
}

}  // namespace zmbr

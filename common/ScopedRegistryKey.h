// Owner for an open registry key, closed with RegCloseKey on every path.
#pragma once

#include <windows.h>

#include <utility>

namespace zmbr {

class ScopedRegistryKey {
 public:
  ScopedRegistryKey() = default;
  explicit ScopedRegistryKey(HKEY key) : key_(key) {}
  ~ScopedRegistryKey() { Reset(); }

  ScopedRegistryKey(ScopedRegistryKey&& other) noexcept
      : key_(std::exchange(other.key_, nullptr)) {}
  ScopedRegistryKey& operator=(ScopedRegistryKey&& other) noexcept {
    if (this != &other) {
      Reset();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  ScopedRegistryKey(const ScopedRegistryKey&) = delete;
  ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;

  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  // For the Reg* calls that return a key through an out parameter.
  HKEY* Receive() {
    Reset();
    return &key_;
  }

  void Reset() {
    if (key_ != nullptr)
      RegCloseKey(std::exchange(key_, nullptr));
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace zmbr

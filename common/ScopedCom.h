// Owners for COM: an interface pointer released on every path, and the
// per-thread COM initialisation undone when its scope ends.
#pragma once

#include <objbase.h>
#include <shtypes.h>

#include <utility>

#include "common/ScopedOwner.h"

namespace zmbr {

template <typename Interface>
class ScopedComPtr {
 public:
  ScopedComPtr() = default;
  // Takes over a reference that the caller already owns.
  explicit ScopedComPtr(Interface* pointer) : pointer_(pointer) {}
  ~ScopedComPtr() { Reset(); }

  ScopedComPtr(ScopedComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ScopedComPtr& operator=(ScopedComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ScopedComPtr(const ScopedComPtr&) = delete;
  ScopedComPtr& operator=(const ScopedComPtr&) = delete;

  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For functions that return a new reference through an out parameter.
  Interface** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  void Reset() {
    if (pointer_ != nullptr)
      std::exchange(pointer_, nullptr)->Release();
  }

 private:
  Interface* pointer_ = nullptr;
};

// An item list that the shell allocated, freed with CoTaskMemFree.
using ScopedItemIdList = ScopedOwner<OwnerTraits<LPITEMIDLIST, CoTaskMemFree>>;

// CoInitialize for the current thread, balanced by CoUninitialize when it
// succeeded (S_FALSE, already initialised, counts and must be balanced too).
class ScopedComInitializer {
 public:
  ScopedComInitializer() : result_(CoInitialize(nullptr)) {}
  ~ScopedComInitializer() {
    if (SUCCEEDED(result_))
      CoUninitialize();
  }
  ScopedComInitializer(const ScopedComInitializer&) = delete;
  ScopedComInitializer& operator=(const ScopedComInitializer&) = delete;

  bool Succeeded() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

}  // namespace zmbr

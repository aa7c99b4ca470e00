// Basic types of the window kit: the wide string, reference-counted kit
// objects and their owner, and the events that controls raise.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <utility>

namespace SOUI {

// The kit's wide string: a std::wstring with the few helpers layouts and
// windows need (formatting, case-insensitive comparison).
class SStringW : public std::wstring {
 public:
  using std::wstring::wstring;
  SStringW() = default;
  SStringW(const std::wstring& text) : std::wstring(text) {}
  SStringW(std::wstring&& text) : std::wstring(std::move(text)) {}

  static SStringW Format(const wchar_t* format, ...);
  int CompareNoCase(const wchar_t* other) const { return _wcsicmp(c_str(), other); }
  bool IsEmpty() const { return empty(); }
  int GetLength() const { return static_cast<int>(size()); }
  SStringW& Replace(const wchar_t* from, const wchar_t* to);
  SStringW MakeLower() const;
};

// Base of every kit object shared between owners (factories, providers,
// skins, translators, animations). Starts with one reference.
class SObjRef {
 public:
  SObjRef() = default;
  SObjRef(const SObjRef&) = delete;
  SObjRef& operator=(const SObjRef&) = delete;
  long AddRef() { return ++refs_; }
  long Release() {
    const long left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  virtual ~SObjRef() = default;

 private:
  std::atomic<long> refs_{1};
};

// Owner of one reference to a kit object.
template <class T>
class SAutoRefPtr {
 public:
  SAutoRefPtr() = default;
  // Adds a reference of its own.
  explicit SAutoRefPtr(T* object) : object_(object) {
    if (object_)
      object_->AddRef();
  }
  SAutoRefPtr(const SAutoRefPtr& other) : SAutoRefPtr(other.object_) {}
  SAutoRefPtr(SAutoRefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // An owner of a derived kind, taken over.
  template <class U>
  SAutoRefPtr(SAutoRefPtr<U>&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  SAutoRefPtr& operator=(SAutoRefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~SAutoRefPtr() { Reset(); }

  void Reset() {
    if (T* object = std::exchange(object_, nullptr))
      object->Release();
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  template <class U>
  friend class SAutoRefPtr;
  template <class U, class... Args>
  friend SAutoRefPtr<U> MakeRef(Args&&... args);

  T* object_ = nullptr;
};

// A new kit object, owned by the returned owner (its first reference).
template <class T, class... Args>
SAutoRefPtr<T> MakeRef(Args&&... args) {
  SAutoRefPtr<T> owner;
  owner.object_ = new T(std::forward<Args>(args)...);
  return owner;
}

class SWindow;

// Event identifiers of the kit.
enum : int {
  EVT_CMD = 10000,
  EVT_RE_NOTIFY = 16000,
  EVT_ANI_START = 8112,
};

// One event raised by a control. Handlers set `handled` to stop it.
struct EventArgs {
  int id = 0;
  SWindow* sender = nullptr;
  int idFrom = 0;
  SStringW nameFrom;
  bool handled = false;
  // EVT_RE_NOTIFY: the notification code (EN_CHANGE).
  int notifyCode = 0;
  // EVT_ANI_START: the animation's name.
  SStringW animationName;
};

}  // namespace SOUI

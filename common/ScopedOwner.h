// The one owner of a Win32 (or C library) resource: moved, never copied, and
// freed on every path out of its scope. Each kind of resource is an alias of
// ScopedOwner with a small traits type that names the resource's type, its
// "nothing" value and how it is freed; see ScopedHandle.h and the aliases
// beside the code that uses them.
#pragma once

#include <utility>

namespace zmbr {

// Traits for the common case: the resource is a value that is "nothing" when
// it equals `Invalid`, freed by calling `Free` on it. `Free` is a plain
// function (WINAPI functions included), so the alias needs no code of its own.
template <typename T, auto Free, T Invalid = T{}>
struct OwnerTraits {
  using Type = T;
  static constexpr T InvalidValue() { return Invalid; }
  static bool IsValid(T value) { return value != Invalid; }
  static void Close(T value) { Free(value); }
};

template <typename Traits>
class ScopedOwner {
 public:
  using Type = typename Traits::Type;

  ScopedOwner() = default;
  // Takes over a resource that the caller owns.
  explicit ScopedOwner(Type value) : value_(value) {}
  ~ScopedOwner() { Reset(); }

  ScopedOwner(ScopedOwner&& other) noexcept : value_(other.Release()) {}
  ScopedOwner& operator=(ScopedOwner&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  ScopedOwner(const ScopedOwner&) = delete;
  ScopedOwner& operator=(const ScopedOwner&) = delete;

  bool IsValid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return IsValid(); }
  Type Get() const { return value_; }

  // For calls that hand out a new resource through an out parameter: frees
  // what is held first.
  Type* Receive() {
    Reset();
    return &value_;
  }

  // The caller owns the returned resource.
  [[nodiscard]] Type Release() { return std::exchange(value_, Traits::InvalidValue()); }

  void Reset(Type value = Traits::InvalidValue()) {
    const Type old = std::exchange(value_, value);
    if (Traits::IsValid(old) && old != value)
      Traits::Close(old);
  }

 private:
  Type value_ = Traits::InvalidValue();
};

}  // namespace zmbr

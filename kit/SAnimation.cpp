#include "kit/SAnimation.h"

#include <cmath>
#include <cwchar>

#include "kit/SWindow.h"

namespace SOUI {

float Interpolate(const SStringW& interpolator, float progress) {
  if (progress <= 0)
    return 0;
  if (progress >= 1)
    return 1;
  // At progress 0.5 Decelerate gives 0.75 and Accelerate 0.25; any other name stays linear.
  if (interpolator == L"Decelerate")
    return 1 - (1 - progress) * (1 - progress);
  if (interpolator == L"Accelerate")
    return progress * progress;
  return progress;
}

bool SAnimation::SetAttribute(const SStringW& name, const SStringW& value) {
  if (name == L"name")
    name_ = value;
  else if (name == L"interpolator")
    interpolator_ = value;
  else if (name == L"startOffset")
    start_offset_ = static_cast<DWORD>(_wtoi(value.c_str()));
  else if (name == L"duration")
    duration_ = static_cast<DWORD>(_wtoi(value.c_str()));
  else if (name == L"repeatCount")
    repeat_count_ = _wtoi(value.c_str());
  else
    return false;
  return true;
}

void SAnimation::Start(DWORD now) {
  started_at_ = now;
  start_reported_ = false;
}

bool SAnimation::Step(DWORD now, SWindow* window) {
  // Unsigned subtraction survives a wrap of the tick count: a start at 0xFFFFFFF0 and a now of
  // 0x10 give 32.
  const DWORD elapsed = now - started_at_;
  if (elapsed < start_offset_)
    return true;
  if (!start_reported_) {
    // Set before firing, so the event comes once per Start, after the offset, and not again for
    // each repeat.
    start_reported_ = true;
    EventArgs args;
    args.id = EVT_ANI_START;
    args.sender = window;
    args.idFrom = window->GetID();
    args.nameFrom = window->GetName();
    args.animationName = name_;
    window->FireEvent(args);
  }
  const DWORD running = elapsed - start_offset_;
  const DWORD runs = repeat_count_ < 0 ? 0xFFFFFFFFu : static_cast<DWORD>(repeat_count_) + 1;
  // The product is 64-bit so that many runs cannot overflow it, and the zero test keeps the modulo
  // below from dividing by zero. With duration 200 and repeatCount 1, running 399 is step 199 of
  // the second run and 400 ends it.
  if (duration_ == 0 || running >= duration_ * static_cast<unsigned long long>(runs)) {
    Apply(window, Interpolate(interpolator_, 1));
    return false;
  }
  const float progress = static_cast<float>(running % duration_) / static_cast<float>(duration_);
  Apply(window, Interpolate(interpolator_, progress));
  return true;
}

bool SAlphaAnimation::SetAttribute(const SStringW& name, const SStringW& value) {
  if (name == L"fromAlpha")
    from_ = static_cast<float>(_wtof(value.c_str()));
  else if (name == L"toAlpha")
    to_ = static_cast<float>(_wtof(value.c_str()));
  else
    return SAnimation::SetAttribute(name, value);
  return true;
}

void SAlphaAnimation::Apply(SWindow* window, float progress) {
  // The current shift is passed back unchanged, since SetAnimationState takes opacity and shift
  // together.
  const POINT offset = window->AnimationOffset();
  window->SetAnimationState(from_ + (to_ - from_) * progress, offset.x, offset.y);
}

bool STranslateAnimation::SetAttribute(const SStringW& name, const SStringW& value) {
  const float number = static_cast<float>(_wtof(value.c_str()));
  if (name == L"fromXDelta")
    from_x_ = number;
  else if (name == L"toXDelta")
    to_x_ = number;
  else if (name == L"fromYDelta")
    from_y_ = number;
  else if (name == L"toYDelta")
    to_y_ = number;
  else
    return SAnimation::SetAttribute(name, value);
  return true;
}

void STranslateAnimation::Apply(SWindow* window, float progress) {
  window->SetAnimationState(1.0f,
                            static_cast<int>(std::lround(from_x_ + (to_x_ - from_x_) * progress)),
                            static_cast<int>(std::lround(from_y_ + (to_y_ - from_y_) * progress)));
}

SAutoRefPtr<SAnimation> CreateAnimationByName(const SStringW& kind) {
  if (kind == L"alpha")
    return MakeRef<SAlphaAnimation>();
  if (kind == L"translate")
    return MakeRef<STranslateAnimation>();
  return {};
}

}  // namespace SOUI

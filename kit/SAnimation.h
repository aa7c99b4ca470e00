// Animations of a control: "alpha" (opacity) and "translate" (a shift),
// configured by attributes as strings, created by name through the kit.
#pragma once

#include <windows.h>

#include "kit/SObject.h"

namespace SOUI {

class SWindow;

// Interpolators: progress 0..1 to eased progress 0..1.
float Interpolate(const SStringW& interpolator, float progress);

class SAnimation : public SObjRef {
 public:
  virtual bool SetAttribute(const SStringW& name, const SStringW& value);
  const SStringW& GetName() const { return name_; }
  void Start(DWORD now);
  // Applies the state at `now`; false once finished (the end state applied).
  bool Step(DWORD now, SWindow* window);

 protected:
  virtual void Apply(SWindow* window, float progress) = 0;

  SStringW name_;
  SStringW interpolator_;
  DWORD start_offset_ = 0;
  DWORD duration_ = 0;
  int repeat_count_ = 0;  // extra runs after the first; -1 forever
  DWORD started_at_ = 0;
  bool start_reported_ = false;
};

class SAlphaAnimation : public SAnimation {
 public:
  bool SetAttribute(const SStringW& name, const SStringW& value) override;

 protected:
  void Apply(SWindow* window, float progress) override;

 private:
  float from_ = 1, to_ = 1;
};

class STranslateAnimation : public SAnimation {
 public:
  bool SetAttribute(const SStringW& name, const SStringW& value) override;

 protected:
  void Apply(SWindow* window, float progress) override;

 private:
  float from_x_ = 0, to_x_ = 0, from_y_ = 0, to_y_ = 0;
};

// "alpha" or "translate"; none for any other kind.
SAutoRefPtr<SAnimation> CreateAnimationByName(const SStringW& kind);

}  // namespace SOUI

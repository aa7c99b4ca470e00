// Skins: pictures (or colours) that controls draw themselves with, one
// picture per state.
#pragma once

#include <windows.h>

#include "kit/SObject.h"
#include "kit/SRender.h"

namespace SOUI {

class SApplication;

// State bits of a control.
enum WndState : DWORD {
  WndState_Normal = 0,
  WndState_Hover = 1,
  WndState_PushDown = 2,
  WndState_Disable = 4,
  WndState_Check = 8,
};

// The picture index a skin of `states` pictures shows for a control state:
// 4 pictures are normal, hover, pushed, disabled; 8 add the same four for a
// ticked box; 3 are normal, hover, pushed; 2 are normal and ticked (or
// pushed). Anything else shows the first picture.
int SelectSkinState(DWORD state, int states);

// Colour texts: "#RRGGBB", "#RRGGBBAA", "rgb(r,g,b)", "rgba(r,g,b,a)".
bool ParseColor(const SStringW& text, Gdiplus::ARGB& out);

class ISkinObj : public SObjRef {
 public:
  // Pictures and colour references come from `app`, which outlives the skin.
  explicit ISkinObj(SApplication& app) : app_(app) {}
  virtual bool SetAttribute(const SStringW& name, const SStringW& value);
  // Draws picture `index` stretched into `rect` with an overall opacity.
  virtual void DrawByIndex(Gdiplus::Graphics& graphics,
                           const Gdiplus::RectF& rect,
                           int index,
                           BYTE alpha) const = 0;
  void DrawByState(Gdiplus::Graphics& graphics,
                   const Gdiplus::RectF& rect,
                   DWORD state,
                   BYTE alpha) const {
    DrawByIndex(graphics, rect, SelectSkinState(state, GetStates()), alpha);
  }
  // Size of one picture.
  virtual SIZE GetSkinSize() const = 0;
  virtual int GetStates() const { return 1; }

  const SStringW& GetName() const { return name_; }

 protected:
  SApplication& app_;
  SStringW name_;
};

// A picture strip of N equal states; `vertical` stacks them top to bottom.
class SSkinImgList : public ISkinObj {
 public:
  using ISkinObj::ISkinObj;
  static const wchar_t* GetClassName() { return L"imglist"; }
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  void DrawByIndex(Gdiplus::Graphics& graphics,
                   const Gdiplus::RectF& rect,
                   int index,
                   BYTE alpha) const override;
  SIZE GetSkinSize() const override;
  int GetStates() const override { return states_; }
  const SImage& GetImage() const { return image_; }

 protected:
  Gdiplus::RectF SourceRect(int index) const;
  SImage image_;
  int states_ = 1;
  bool vertical_ = false;
  Gdiplus::InterpolationMode filter_ = Gdiplus::InterpolationModeBilinear;
};

// An image list whose pictures stretch by a nine-grid: the margins keep
// their size, the middle stretches.
class SSkinImgFrame : public SSkinImgList {
 public:
  using SSkinImgList::SSkinImgList;
  static const wchar_t* GetClassName() { return L"imgframe"; }
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  void DrawByIndex(Gdiplus::Graphics& graphics,
                   const Gdiplus::RectF& rect,
                   int index,
                   BYTE alpha) const override;

 private:
  RECT margin_ = {0, 0, 0, 0};
};

// A button drawn from colours: per state a top and a bottom colour (equal
// colours fill, different ones make a vertical gradient), with round corners
// of `cornerPercent` of the smaller side.
class SSkinButtonEx : public ISkinObj {
 public:
  using ISkinObj::ISkinObj;
  static const wchar_t* GetClassName() { return L"buttonex"; }
  static const wchar_t* BaseClassName() { return L"button"; }
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  void DrawByIndex(Gdiplus::Graphics& graphics,
                   const Gdiplus::RectF& rect,
                   int index,
                   BYTE alpha) const override;
  SIZE GetSkinSize() const override { return {0, 0}; }
  int GetStates() const override { return 4; }
  Gdiplus::ARGB ColorUp(int index) const { return up_[index & 3]; }
  Gdiplus::ARGB ColorDown(int index) const { return down_[index & 3]; }

 private:
  Gdiplus::ARGB up_[4] = {0xFFEEEEEE, 0xFFF5F5F5, 0xFFDDDDDD, 0xFFCCCCCC};
  Gdiplus::ARGB down_[4] = {0xFFEEEEEE, 0xFFF5F5F5, 0xFFDDDDDD, 0xFFCCCCCC};
  float corner_percent_ = 0;
};

}  // namespace SOUI

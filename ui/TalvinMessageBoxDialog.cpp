#include "ui/TalvinMessageBoxDialog.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>

#include "kit/SAnimation.h"
#include "kit/SApplication.h"
#include "kit/SControls.h"

namespace SOUI {

namespace {

constexpr wchar_t kTranslationContext[] = L"messagebox";
constexpr wchar_t kCheckLabelName[] = L"messagebox_check_text";
constexpr wchar_t kIconShowName[] = L"IconShow";

// Room the icon takes above the panel, and how far the panel slides down.
constexpr int kIconOverhang = 16;
constexpr int kFirstGapWithIcon = 64;
constexpr int kFirstGapWithoutIcon = 48;
constexpr int kGapBetweenTexts = 12;
// The button page holds a third, link-like button under the other two.
constexpr int kThirdButtonRow = 16;
constexpr int kCheckBoxRow = 40;

SStringW WithLineBreaks(const wchar_t* text) {
  SStringW shown(text);
  shown.Replace(L"\r\n", L"\n");
  return shown;
}

// Creates an animation of `kind` with the attributes given as strings, starts
// it on `window` (which keeps it) and lets go of it.
void StartAnimation(SWindow* window,
                    const wchar_t* kind,
                    std::initializer_list<std::pair<const wchar_t*, SStringW>> attributes) {
  SAutoRefPtr<SAnimation> animation = window->GetApp().CreateAnimationByName(kind);
  if (!animation)
    return;
  for (const auto& [name, value] : attributes)
    animation->SetAttribute(name, value);
  window->StartAnimation(animation.Get());
}

}  // namespace

TalvinMessageBoxDialog::TalvinMessageBoxDialog(SApplication& app) : SMessageBoxImpl(app) {}

TalvinMessageBoxDialog::~TalvinMessageBoxDialog() = default;

int TalvinMessageBoxDialog::ShowMessage(HWND owner,
                                        const wchar_t* text,
                                        const wchar_t* caption,
                                        UINT type) {
  if (owner) {
    ShowWindow(owner, IsIconic(owner) ? SW_SHOWNORMAL : SW_SHOW);
    SetForegroundWindow(owner);
  }
  // The request lives in this box (the kit's entry stores text, caption and
  // type in it), so a box opened from inside another box's loop cannot
  // change how the outer one ends.
  check_state_ = false;
  check_label_.clear();
  if (GetApp().HasString(kCheckLabelName))
    check_label_ = GetApp().ResolveStringRef(SStringW(L"@string/") + kCheckLabelName);
  return MessageBox(owner, text, caption, type);
}

BOOL TalvinMessageBoxDialog::ProcessWindowMessage(HWND window,
                                                  UINT message,
                                                  WPARAM wparam,
                                                  LPARAM lparam,
                                                  LRESULT& result) {
  if (message == WM_INITDIALOG) {
    OnInitDialog(window, lparam);
    ApplyWindowScale();
    result = 0;
    return TRUE;
  }
  if (ProcessDpiMessage(message, wparam, lparam)) {
    result = 0;
    return TRUE;
  }
  if (message == WM_KEYDOWN && (wparam == VK_RETURN || wparam == VK_ESCAPE)) {
    // Enter presses the first button, Esc the box's own close button: the
    // same command as a click, so the check-box rule applies alike.
    auto* pages = FindChildByName2<STabCtrl>(L"btnSwitch");
    SWindow* page = pages ? pages->GetItem(pages->GetCurSel()) : nullptr;
    SWindow* button = wparam == VK_RETURN ? (page ? page->FindChildByName(L"button1st") : nullptr)
                                          : FindChildByID(kCloseButtonId);
    if (button && button->IsVisible(true) && !button->IsDisabled(true))
      button->FireCommand();
    result = 0;
    return TRUE;
  }
  return SMessageBoxImpl::ProcessWindowMessage(window, message, wparam, lparam, result);
}

BOOL TalvinMessageBoxDialog::OnInitDialog(HWND /*window*/, LPARAM /*lparam*/) {
  // Measured at 100 %; the DPI step scales the result, also when this object
  // already showed a box on a monitor of another DPI.
  SetScale(100);
  InitFromXml(GetApp().GetMsgTemplate());
  SetUpButtons();
  const SIZE minimum = MinimumSize();
  ShowCaptionAndText();

  RECT window_rect;
  GetWindowRect(m_hWnd, &window_rect);
  int width = window_rect.right - window_rect.left;
  int height = window_rect.bottom - window_rect.top;

  auto* icon = FindChildByName2<SImageWnd>(L"msgicon");
  if (icon && ShowTypeIcon(*icon))
    height += kIconOverhang;

  // One layout pass gives title and text their measured heights.
  GetRoot()->Layout(RECT{0, 0, width, height});

  const bool icon_shown = icon && icon->IsVisible();
  const int slide_distance = PrepareIconEntrance(icon, icon_shown);
  height += PlaceTexts(icon_shown);

  const SMsgBoxButton* buttons = nullptr;
  if (MessageBoxButtons(type_, &buttons) < 3)
    height -= kThirdButtonRow;
  height -= SetUpCheckBox();

  width = std::max(width, static_cast<int>(minimum.cx));
  height = std::max(height, static_cast<int>(minimum.cy));
  SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow(GetWindow(m_hWnd, GW_OWNER));

  StartAnimations(slide_distance);
  return 0;
}

void TalvinMessageBoxDialog::ShowCaptionAndText() {
  // A screen reader names the box by its title, else the template's name.
  if (caption_)
    SetAccessibleName(WithLineBreaks(caption_));
  if (SWindow* title = FindChildByName(L"msgtitle")) {
    if (caption_)
      title->SetWindowText(WithLineBreaks(caption_));
    else
      title->SetVisible(false);
  }
  if (SWindow* body = FindChildByName(L"msgtext")) {
    if (text_)
      body->SetWindowText(WithLineBreaks(text_));
    else
      body->SetVisible(false);
  }
}

bool TalvinMessageBoxDialog::ShowTypeIcon(SImageWnd& icon) {
  int state = -1;
  const wchar_t* name = nullptr;
  switch (type_ & MB_ICONMASK) {
    case MB_ICONERROR:
      state = 2;
      name = L"@string/acc_icon_error";
      break;
    case MB_ICONWARNING:
      state = 0;
      name = L"@string/acc_icon_warning";
      break;
    case MB_ICONINFORMATION:
      state = 1;
      name = L"@string/acc_icon_information";
      break;
    default:
      break;
  }
  if (state < 0) {
    icon.SetVisible(false);
    return false;
  }
  icon.SetIcon(state);
  // The icon says what kind of box this is; a screen reader says it too.
  icon.SetAttribute(L"accName", name);
  return true;
}

int TalvinMessageBoxDialog::PrepareIconEntrance(SImageWnd* icon, bool icon_shown) {
  if (icon) {
    icon->SubscribeEvent(EVT_ANI_START, [icon](EventArgs* args) {
      if (args->animationName != kIconShowName)
        return false;
      icon->SetVisible(true, false);
      return true;
    });
  }
  if (!icon_shown)
    return 0;
  if (SWindow* panel = FindChildByName(L"main_lay"))
    panel->SetAttribute(L"pos", L"0,0,-0,-16");
  return kIconOverhang;
}

int TalvinMessageBoxDialog::SetUpCheckBox() {
  if (!WantsCheckBox()) {
    if (SWindow* row = FindChildByName(L"check_bkg"))
      row->SetVisible(false);
    return kCheckBoxRow;
  }
  if (auto* check = FindChildByName2<SCheckBox>(L"check")) {
    check->SetCheck(check_state_);
    if (!check_label_.empty())
      check->SetWindowText(check_label_);
  }
  return 0;
}

void TalvinMessageBoxDialog::SetUpButtons() {
  const SMsgBoxButton* buttons = nullptr;
  const int count = MessageBoxButtons(type_, &buttons);
  auto* pages = FindChildByName2<STabCtrl>(L"btnSwitch");
  if (!pages)
    return;
  pages->SetCurSel(count - 1);
  SWindow* page = pages->GetItem(count - 1);
  if (!page)
    return;
  // A template may name its own labels: <buttonText><ok>..</ok></buttonText>.
  const pugi::xml_node own_labels = GetApp().GetMsgTemplate().child("buttonText");
  static const wchar_t* const kButtonNames[] = {L"button1st", L"button2nd", L"button3rd"};
  for (int i = 0; i < count; ++i) {
    SWindow* button = page->FindChildByName(kButtonNames[i]);
    if (!button)
      continue;
    button->SetID(buttons[i].id);
    const std::string label_name(buttons[i].label, buttons[i].label + wcslen(buttons[i].label));
    const pugi::xml_node own = own_labels ? own_labels.child(label_name.c_str()) : pugi::xml_node();
    const STranslatorMgr* translator = GetApp().GetTranslator();
    if (own)
      button->SetWindowText(Utf8(own.text().get()));
    else if (translator)
      button->SetWindowText(translator->Tr(buttons[i].label, kTranslationContext));
    else
      button->SetWindowText(buttons[i].label);
  }
}

SIZE TalvinMessageBoxDialog::MinimumSize() const {
  int width = 0, height = 0;
  const char* value = GetApp().GetMsgTemplate().attribute("minSize").value();
  if (swscanf(Utf8(value).c_str(), L"%d,%d", &width, &height) != 2)
    width = height = 0;
  return {std::max(width, 0) * GetScale() / 100, std::max(height, 0) * GetScale() / 100};
}

int TalvinMessageBoxDialog::PlaceTexts(bool icon_shown) {
  int added = 0;
  int gap = icon_shown ? kFirstGapWithIcon : kFirstGapWithoutIcon;
  for (const wchar_t* name : {L"msgtitle", L"msgtext"}) {
    SWindow* text = FindChildByName(name);
    if (!text || !text->IsVisible())
      continue;
    const RECT& measured = text->GetWindowRect();
    const int text_height = measured.bottom - measured.top;
    // The box's height takes the height measured here, at 100 %; the text
    // itself keeps the height of its content, measured again at whatever
    // scale the box is drawn. A fixed height scaled from 100 % can fall a
    // pixel short of a line of the scaled font, and GDI+ then leaves the
    // whole line out.
    text->SetAttribute(L"pos", SStringW::Format(L"15,[%d,-15,@-1", gap));
    added += gap + text_height;
    gap = kGapBetweenTexts;
  }
  return added;
}

void TalvinMessageBoxDialog::StartAnimations(int slide_distance) {
  SWindow* icon = FindChildByName(L"msgicon");
  if (icon && icon->IsVisible()) {
    // Shown again by the animation's start event, 100 ms after the box.
    icon->SetVisible(false, true);
    StartAnimation(icon, L"alpha",
                   {{L"name", kIconShowName},
                    {L"startOffset", L"100"},
                    {L"duration", L"300"},
                    {L"interpolator", L"Decelerate"},
                    {L"repeatCount", L"0"},
                    {L"fromAlpha", L"0.0"},
                    {L"toAlpha", L"1.0"}});
  }
  SWindow* panel = FindChildByName(L"main_lay");
  if (panel && slide_distance >= 1) {
    StartAnimation(panel, L"translate",
                   {{L"name", L"MainlayDown"},
                    {L"duration", L"300"},
                    {L"interpolator", L"Decelerate"},
                    {L"repeatCount", L"0"},
                    {L"fromYDelta", L"0"},
                    {L"toYDelta", SStringW::Format(L"%d", slide_distance)}});
  }
}

void TalvinMessageBoxDialog::ApplyWindowScale() {
  const int scale = NormalizeDpiScale(GetWindowScale(m_hWnd));
  RECT rect;
  GetWindowRect(m_hWnd, &rect);
  const int width = (rect.right - rect.left) * scale / 100;
  const int height = (rect.bottom - rect.top) * scale / 100;
  const int center_x = (rect.left + rect.right) / 2;
  const int center_y = (rect.top + rect.bottom) / 2;
  const RECT scaled = {center_x - width / 2, center_y - height / 2, center_x - width / 2 + width,
                       center_y - height / 2 + height};
  HandleScaleChange(scale, scaled);
}

bool TalvinMessageBoxDialog::OnFireEvent(EventArgs& args) {
  if (args.id == EVT_CMD && args.idFrom >= IDOK && args.idFrom <= kCloseButtonId) {
    int result = args.idFrom;
    if (WantsCheckBox()) {
      auto* check = FindChildByName2<SCheckBox>(L"check");
      if (check && check->IsChecked())
        result |= static_cast<int>(kCheckBoxFlag);
    }
    EndDialog(result);
    return true;
  }
  return SMessageBoxImpl::OnFireEvent(args);
}

}  // namespace SOUI

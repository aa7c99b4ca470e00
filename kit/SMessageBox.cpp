#include "kit/SMessageBox.h"

#include "kit/SApplication.h"
#include "kit/SControls.h"

namespace SOUI {

// Returns the number of buttons and points `buttons` at a static table, which the caller must not
// free. The low four bits choose the row: 0x24 (MB_YESNO with a question icon) gives 4, so two
// buttons, yes and no. Values above 5 are treated as a plain OK box.
int MessageBoxButtons(UINT type, const SMsgBoxButton** buttons) {
  static const SMsgBoxButton kSets[6][3] = {
      {{IDOK, L"ok"}, {0, L""}, {0, L""}},
      {{IDOK, L"ok"}, {IDCANCEL, L"cancel"}, {0, L""}},
      {{IDABORT, L"abort"}, {IDRETRY, L"retry"}, {IDIGNORE, L"ignore"}},
      {{IDYES, L"yes"}, {IDNO, L"no"}, {IDCANCEL, L"cancel"}},
      {{IDYES, L"yes"}, {IDNO, L"no"}, {0, L""}},
      {{IDRETRY, L"retry"}, {IDCANCEL, L"cancel"}, {0, L""}},
  };
  static const int kCounts[6] = {1, 2, 3, 3, 2, 2};
  UINT set = type & 0xF;
  if (set > 5)
    set = 0;
  *buttons = kSets[set];
  return kCounts[set];
}

int SMessageBoxImpl::MessageBox(HWND owner,
                                const wchar_t* text,
                                const wchar_t* caption,
                                UINT type) {
  // Qualified: <windows.h> makes "MessageBox" this very method's name too.
  if (!GetApp().GetMsgTemplate())
    return ::MessageBoxW(owner, text, caption, type);
  text_ = text;
  caption_ = caption;
  type_ = type;
  return DoModal(owner);
}

BOOL SMessageBoxImpl::ProcessWindowMessage(HWND window,
                                           UINT message,
                                           WPARAM wparam,
                                           LPARAM lparam,
                                           LRESULT& result) {
  // Handled here without passing it to the base class, since the controls do not exist until
  // OnInitDialog builds them.
  if (message == WM_INITDIALOG) {
    result = OnInitDialog(window, lparam);
    return TRUE;
  }
  return SHostDialog::ProcessWindowMessage(window, message, wparam, lparam, result);
}

BOOL SMessageBoxImpl::OnInitDialog(HWND /*window*/, LPARAM /*lparam*/) {
  InitFromXml(GetApp().GetMsgTemplate());
  const SMsgBoxButton* buttons = nullptr;
  const int count = MessageBoxButtons(type_, &buttons);
  if (auto* pages = FindChildByName2<STabCtrl>(L"btnSwitch")) {
    pages->SetCurSel(count - 1);
    SWindow* page = pages->GetItem(count - 1);
    static const wchar_t* const kNames[] = {L"button1st", L"button2nd", L"button3rd"};
    for (int i = 0; page && i < count; ++i) {
      if (SWindow* button = page->FindChildByName(kNames[i])) {
        button->SetID(buttons[i].id);
        const STranslatorMgr* translator = GetApp().GetTranslator();
        button->SetWindowText(translator ? translator->Tr(buttons[i].label, L"messagebox")
                                         : SStringW(buttons[i].label));
      }
    }
  }
  auto fill = [this](const wchar_t* name, const wchar_t* value) {
    if (SWindow* label = FindChildByName(name)) {
      if (value) {
        SStringW text(value);
        label->SetWindowText(text.Replace(L"\r\n", L"\n"));
      } else {
        label->SetVisible(false);
      }
    }
  };
  fill(L"msgtitle", caption_);
  fill(L"msgtext", text_);
  if (auto* icon = FindChildByName2<SImageWnd>(L"msgicon")) {
    switch (type_ & 0xF0) {
      case MB_ICONERROR:
        icon->SetIcon(2);
        break;
      case MB_ICONWARNING:
        icon->SetIcon(0);
        break;
      case MB_ICONINFORMATION:
        icon->SetIcon(1);
        break;
      default:
        icon->SetVisible(false);
        break;
    }
  }
  return 0;
}

bool SMessageBoxImpl::OnFireEvent(EventArgs& args) {
  // Identifiers 1 (IDOK) to 8 close the box, which covers every button in the table. Other events
  // go on to the base class.
  if (args.id == EVT_CMD && args.idFrom >= IDOK && args.idFrom <= 8) {
    EndDialog(args.idFrom);
    return true;
  }
  return SHostDialog::OnFireEvent(args);
}

}  // namespace SOUI

// The UI engine set-up over the real kit and this program's own resources
// (the installer window's resources plus a test message-box template).
#include "kit/SOUIEngine.h"

#include <gtest/gtest.h>

#include <thread>

#include "kit/SKit.h"
#include "resources/ui/NamedIds.h"
#include "tests/kit/DemoWindow.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

using namespace std::chrono_literals;

// The name given to every engine here. The unknown-decoder test also expects it back as the source
// of the logged line.
constexpr wchar_t kProgram[] = L"ZMBRClientInstaller";
constexpr wchar_t kDecoder[] = L"imgdecoder-gdip";

// Collects the log lines of an engine (and its application) it is the sink
// of.
struct LogCapture {
  // The returned function holds a pointer to this object, so the capture must stay in place and
  // outlive the engine. The tests therefore declare it before the engine, which makes it the later
  // one to be destroyed.
  SOUI::SLogSink Sink() {
    return [this](const SOUI::SLogLine& line) { lines.push_back(line); };
  }
  std::vector<SOUI::SLogLine> lines;
};

// Brings an engine to the fully loaded state for tests that are about something else. ASSERT_TRUE
// needs a function returning void, and a failure leaves only this helper, not the test that called
// it.
void RunAllSteps(SOUIEngine& engine) {
  ASSERT_TRUE(engine.Init(GetModuleHandleW(nullptr)));
  EXPECT_TRUE(engine.LoadSystemResource());
  engine.RegisterControls();
  EXPECT_TRUE(engine.LoadAppResource());
  engine.LoadMessageBoxTemplate();
  EXPECT_TRUE(engine.LoadMultiLangsModule());
}

// Most steps are probed on both sides: first that their effect is absent, then that it is there.
// This ties each effect to its step, so moving a call changes what the checks mean.
TEST(SOUIEngineTest, StepsInOrderEachAddTheirPart) {
  LogCapture log;
  SOUIEngine engine(kProgram, kDecoder, ui::kNamedIds, ui::kNamedIdCount, log.Sink());

  ASSERT_TRUE(engine.Init(GetModuleHandleW(nullptr)));
  SOUI::SApplication* app = engine.GetApp();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->GetHostClassName(), L"SOUIHOST");

  EXPECT_TRUE(engine.LoadSystemResource());

  EXPECT_EQ(app->CreateWindowByName(L"checkex"), nullptr);
  engine.RegisterControls();
  auto check = app->CreateWindowByName(L"checkex");
  ASSERT_NE(dynamic_cast<SOUI::SCheckBoxEx*>(check.get()), nullptr);
  // The extended check box also answers to the class name of the plain one, so code that asks for
  // "check" accepts both.
  EXPECT_TRUE(check->IsClass(L"check"));
  EXPECT_EQ(&check->GetApp(), app);
  EXPECT_NE(dynamic_cast<SOUI::SButtonEx*>(app->CreateWindowByName(L"buttonex").get()), nullptr);
  // The name "buttonex" stands for a window class and for a skin class. The two are looked up
  // separately, so they do not collide.
  SOUI::SAutoRefPtr<SOUI::ISkinObj> skin = app->CreateSkinByName(L"buttonex");
  EXPECT_NE(dynamic_cast<SOUI::SSkinButtonEx*>(skin.Get()), nullptr);
  // Registering again does not replace the registration.
  EXPECT_FALSE(app->GetObjectFactory().RegisterWindowClass<SOUI::SButtonEx>(false));

  // A reference that cannot be resolved comes back unchanged. Before the resources are loaded the
  // result is therefore the reference itself, not an empty text.
  EXPECT_EQ(app->ResolveStringRef(L"@string/title"), L"@string/title");
  EXPECT_TRUE(engine.LoadAppResource());
  EXPECT_EQ(app->ResolveStringRef(L"@string/title"), L"Zembra加速器安装包");
  EXPECT_EQ(app->NamedId(L"btn_close"), 65539);
  EXPECT_EQ(app->NamedId(L"edit_install_dir"), 100);
  EXPECT_NE(app->GetSkin(L"skin_dlg_square_bkg"), nullptr);

  // Until a template is loaded the application holds an empty pugi node, which converts to false.
  EXPECT_FALSE(app->GetMsgTemplate());
  engine.LoadMessageBoxTemplate();
  EXPECT_STREQ(app->GetMsgTemplate().attribute("title").value(), "qpmessagebox");

  EXPECT_EQ(app->GetTranslator(), nullptr);
  EXPECT_TRUE(engine.LoadMultiLangsModule());
  ASSERT_NE(app->GetTranslator(), nullptr);
  EXPECT_EQ(app->GetTranslator()->Tr(L"ok", L"messagebox"), L"确定");

  // A complete run must log nothing. Each stray line becomes a failure with its own text, which
  // tells more than a wrong count would.
  for (const auto& line : log.lines)
    ADD_FAILURE() << "unexpected log line: " << std::string(line.text.begin(), line.text.end());
  // The log is checked before this call, so only lines from the set-up steps count. The app
  // pointer taken above must not be used from here on.
  engine.DeleteApp();
  EXPECT_EQ(engine.GetApp(), nullptr);
}

TEST(SOUIEngineTest, UnknownDecoderFailsInitWithItsLogLine) {
  // GDI+'s is the kit's one decoder; other decoders' names are unknown ones.
  for (const wchar_t* name : {L"imgdecoder-skia", L"", L"gdip", L"imgdecoder-gdip ",
                              L"imgdecoder-wic", L"imgdecoder-stb", L"IMGDECODER-PNG"}) {
    // Names the failing decoder in the output, since all rounds share the same checks. The list
    // holds near misses, such as a missing prefix and a trailing space, so only a match of the
    // whole name passes.
    SCOPED_TRACE(name);
    LogCapture log;
    SOUIEngine engine(kProgram, name, nullptr, 0, log.Sink());
    EXPECT_FALSE(engine.Init(GetModuleHandleW(nullptr)));
    EXPECT_EQ(engine.GetApp(), nullptr);
    // An assertion rather than an expectation, because the checks below read the first element.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].tag, L"soui4");
    EXPECT_EQ(log.lines[0].level, SOUI::SLogLevel::Error);
    EXPECT_EQ(log.lines[0].source, kProgram);
    EXPECT_EQ(log.lines[0].function, L"SOUIEngine::Init");
    EXPECT_EQ(log.lines[0].text, L"load interface [imgdecoder] failed!");
  }
}

// Two applications side by side share nothing: the message-box template,
// the log and the controls' accessibility ids are each application's own.
TEST(SOUIEngineTest, ApplicationsSideBySideKeepTheirOwnTemplateLogAndIds) {
  LogCapture first_log, second_log;
  SOUIEngine first(kProgram, kDecoder, ui::kNamedIds, ui::kNamedIdCount, first_log.Sink());
  SOUIEngine second(kProgram, kDecoder, ui::kNamedIds, ui::kNamedIdCount, second_log.Sink());
  RunAllSteps(first);
  // The second engine stops after Init, so whatever the first one gained from the later steps
  // would show up here if it were shared.
  ASSERT_TRUE(second.Init(GetModuleHandleW(nullptr)));
  EXPECT_TRUE(first.GetApp()->GetMsgTemplate());
  EXPECT_FALSE(second.GetApp()->GetMsgTemplate());

  // An element neither knows, and one only the first has registered: each
  // host logs what its application lacks, to that application's sink.
  pugi::xml_document layout;
  ASSERT_TRUE(layout.load_string("<SOUI><root><checkex/><nosuch/><text/></root></SOUI>"));
  // Declared after the engines, so the hosts are destroyed while the applications they refer to
  // still exist.
  SOUI::SHostWnd first_host(*first.GetApp()), second_host(*second.GetApp());
  ASSERT_TRUE(first_host.InitFromXml(layout.child("SOUI")));
  ASSERT_TRUE(second_host.InitFromXml(layout.child("SOUI")));
  auto texts = [](const LogCapture& log) {
    std::vector<std::wstring> texts;
    for (const auto& line : log.lines)
      texts.push_back(line.text);
    return texts;
  };
  // Whole lists are compared, so a line that reached the wrong sink, came twice or came in another
  // order fails. The first application has checkex registered and misses only nosuch.
  EXPECT_EQ(texts(first_log), std::vector<std::wstring>{L"unknown element nosuch"});
  EXPECT_EQ(texts(second_log),
            (std::vector<std::wstring>{L"unknown element checkex", L"unknown element nosuch"}));

  // Ids count per application: the hosts' roots and their children alike.
  const auto& first_children = first_host.GetRoot()->Children();
  const auto& second_children = second_host.GetRoot()->Children();
  // The first host builds checkex and text. The second builds only text, which needs no
  // RegisterControls. Unknown elements leave no child behind.
  ASSERT_EQ(first_children.size(), 2u);
  ASSERT_EQ(second_children.size(), 1u);
  EXPECT_EQ(second_host.GetRoot()->GetAccessibleId(), first_host.GetRoot()->GetAccessibleId());
  // This compares the first host's checkex with the second host's text. Both are the first child
  // built in their application, so the ids agree only if each application counts for itself and
  // the skipped checkex used up no id.
  EXPECT_EQ(second_children[0]->GetAccessibleId(), first_children[0]->GetAccessibleId());
}

TEST(SOUIEngineTest, DecoderNamesIgnoreCase) {
  for (const wchar_t* name : {L"imgdecoder-gdip", L"IMGDECODER-GDIP", L"ImgDecoder-Gdip"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    SOUIEngine engine(kProgram, name, nullptr, 0, log.Sink());
    ASSERT_TRUE(engine.Init(GetModuleHandleW(nullptr)));
    EXPECT_NE(engine.GetApp(), nullptr);
    engine.LoadSystemResource();
    EXPECT_TRUE(log.lines.empty());
    // The decoder works: a picture of the resources decodes.
    SOUI::SImage logo = engine.GetApp()->LoadImage(L"IMG:logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->GetWidth(), 78u);
  }
}

// A box that records its buttons and presses the first one with real mouse
// messages once it is up.
class ProbeBox : public SOUI::SMessageBoxImpl {
 public:
  using SMessageBoxImpl::SMessageBoxImpl;
  // Id and caption of each button on the selected page, from first to third. Buttons the page
  // lacks are left out, so a box with one button gives one entry.
  std::vector<std::pair<int, std::wstring>> buttons;
  bool owner_was_disabled = false;
  // Set by the test before the box opens. While it is null, owner_was_disabled stays false.
  HWND owner = nullptr;
  int clicks = 0;

 protected:
  // The base class runs first, so the selected page and the captions are read after its own
  // set-up.
  BOOL OnInitDialog(HWND window, LPARAM lparam) override {
    const BOOL result = SMessageBoxImpl::OnInitDialog(window, lparam);
    auto* pages = FindChildByName2<SOUI::STabCtrl>(L"btnSwitch");
    SOUI::SWindow* page = pages ? pages->GetItem(pages->GetCurSel()) : nullptr;
    for (const wchar_t* name : {L"button1st", L"button2nd", L"button3rd"})
      if (SOUI::SWindow* button = page ? page->FindChildByName(name) : nullptr)
        buttons.emplace_back(button->GetID(), button->GetWindowText());
    // Pressed once the loop runs and the owner is disabled.
    PostMessageW(m_hWnd, WM_APP + 7, 0, 0);
    return result;
  }
  BOOL ProcessWindowMessage(HWND window,
                            UINT message,
                            WPARAM wparam,
                            LPARAM lparam,
                            LRESULT& result) override {
    // The message posted by OnInitDialog. It is handled here and does not reach the base class.
    if (message == WM_APP + 7) {
      owner_was_disabled = owner && !IsWindowEnabled(owner);
      UpdateNow();
      SOUI::SWindow* first = FindChildByName(L"btnSwitch");
      first = static_cast<SOUI::STabCtrl*>(first)
                  ->GetItem(static_cast<SOUI::STabCtrl*>(first)->GetCurSel())
                  ->FindChildByName(L"button1st");
      const RECT rect = first->GetWindowRect();
      // The middle of the button, with x in the low word and y in the high word as mouse messages
      // carry them. Edges at 20 and 80 give 50.
      const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      // Posted, not sent: this handler returns first, then the box's own loop delivers move, press
      // and release in that order, as it would for a user's click.
      PostMessageW(m_hWnd, WM_MOUSEMOVE, 0, at);
      PostMessageW(m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
      PostMessageW(m_hWnd, WM_LBUTTONUP, 0, at);
      ++clicks;
      result = 0;
      return TRUE;
    }
    return SMessageBoxImpl::ProcessWindowMessage(window, message, wparam, lparam, result);
  }
};

TEST(SOUIEngineTest, MessageBoxButtonsAreTranslatedAndTheBoxIsModal) {
  SOUIEngine engine(kProgram, kDecoder);
  RunAllSteps(engine);
  // The kit's box over the kit's own small template; the installer's
  // template is laid out by the installer's box.
  test::InstallKitMessageBoxTemplate(*engine.GetApp());
  // A real, visible window, because the test watches it being disabled and enabled again. STATIC
  // is a system class, so none has to be registered.
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50,
                               nullptr, nullptr, nullptr, nullptr);
  struct Case {
    UINT type;
    std::vector<std::pair<int, std::wstring>> buttons;
  } cases[] = {
      {MB_OK, {{IDOK, L"确定"}}},
      {MB_OKCANCEL | MB_ICONWARNING, {{IDOK, L"确定"}, {IDCANCEL, L"取消"}}},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR,
       {{IDABORT, L"abort"}, {IDRETRY, L"重试"}, {IDIGNORE, L"ignore"}}},
      {MB_RETRYCANCEL, {{IDRETRY, L"重试"}, {IDCANCEL, L"取消"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A new box for each case, since the recorded buttons are only ever appended.
    ProbeBox box(*engine.GetApp());
    box.owner = owner;
    const int result = box.MessageBox(owner, L"文字", L"标题", c.type);
    // The captions "abort" and "ignore" are expected untranslated, while the other keys come back
    // in Chinese.
    EXPECT_EQ(box.buttons, c.buttons);
    // The probe presses the first button, so its id is the result: IDABORT for
    // MB_ABORTRETRYIGNORE, IDRETRY for MB_RETRYCANCEL.
    EXPECT_EQ(result, c.buttons[0].first);
    EXPECT_TRUE(box.owner_was_disabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
  }
  DestroyWindow(owner);
}

TEST(SOUIEngineTest, WithoutTemplateTheSystemMessageBoxIsShown) {
  SOUIEngine engine(kProgram, kDecoder);
  RunAllSteps(engine);
  // An empty node takes the template away again, which makes the box fall back to the system's.
  engine.GetApp()->SetMsgTemplate(pugi::xml_node());
  // Started before the box opens, because MessageBox blocks this thread until a button is pressed.
  // The thread looks for #32770, the window class of system dialogs, for up to 20 seconds.
  std::thread presser([] {
    HWND box = test::WaitForProcessWindow(GetCurrentProcessId(), {}, L"#32770", 20s);
    if (box)
      test::PressMessageBoxButton(box, IDCANCEL);
  });
  SOUI::SMessageBoxImpl box(*engine.GetApp());
  const int result = box.MessageBox(nullptr, L"文字", L"标题", MB_OKCANCEL);
  // A thread must be joined before its object is destroyed, or the program is terminated.
  presser.join();
  EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
}  // namespace zmbr

// Table-driven tests of the kit's rules: positions, skin states, colours,
// "@string/" and "@color/" references, translation, DPI buckets, fonts, and
// the kit's own blending of pictures against GDI+'s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/SKit.h"
#include "kit/SPixelMath.h"
#include "tests/kit/DemoWindow.h"
#include "tests/kit/KitTestsEnvironment.h"

namespace zmbr {
namespace {

// The kit as the installer sets it up, with the kit tests' own message-box
// template.
const test::KitTestEnvironment* const kKit =
    test::AddKitTestEnvironment([](SOUI::SApplication& app) {
      test::InstallKitMessageBoxTemplate(app);
      ASSERT_TRUE(app.GetMsgTemplate());
    });

// RECT comes without an operator==. Callers write the comparison inside EXPECT_TRUE: EXPECT_EQ
// compares within gtest's own namespace, where this operator is not found for the global type
// RECT.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// The per-pixel conversions give exactly what std::lround of the value and a
// cast give (the value as a double: the 64-bit runtime's lroundf rounds a
// float just below a tie, 0.49999997, up):
// the ties (x.5, where rounding to nearest even goes the other way), the
// floats just beside them, and a sweep over the range of colour values and
// sample positions.
TEST(PixelMathTest, ConversionsMatchTheStandardOnes) {
  std::vector<float> values = {0.0f,        0.5f,   1.5f,       2.5f,        254.5f,     255.0f,
                               -0.5f,       -1.5f,  -2.5f,      0.49999997f, 2.4999998f, 2.5000002f,
                               -2.4999998f, 1e-30f, 8388607.5f, 3.0e6f};
  for (int i = -300 * 64; i <= 300 * 64; ++i)
    values.push_back(static_cast<float>(i) / 64);
  for (const float x : values) {
    SCOPED_TRACE(x);
    EXPECT_EQ(SOUI::RoundToNearest(x), std::lround(static_cast<double>(x)));
    if (x >= 0) {
      EXPECT_EQ(SOUI::TruncateNonNegative(x), static_cast<int>(x));
    }
  }
}

// The parent is 200x100, so "10,20,-10,-20" ends at 200-10=190 and 100-20=80, and "-0" is the far
// edge itself. "|" counts from the centre: "|-16" gives 100-16=84. "@" is a size: at 150 %
// "10,20,@30,@40" becomes left 15, top 30, right 15+45=60 and bottom 30+60=90. "[5" is measured
// from the previous sibling, 50+5=55, and "]-20" from the next one, 150-20=130.
TEST(PositionTest, EveryFormPlacesTheRectangle) {
  struct Case {
    const wchar_t* pos;
    // Shifts the rectangle by a share of its own size: -0.5 of a width of 20 moves the left edge
    // from 100 to 90, and -1 of a width of 40 moves it from 10 to -30. Null skips the step.
    const wchar_t* offset;
    int scale;
    // False leaves the sibling callbacks unset, so "[5" falls back to the parent's near edge (5)
    // and "]-20" to its far edge (200-20=180).
    bool has_siblings;
    RECT expected;
  } cases[] = {
      {L"10,20,-10,-20", nullptr, 100, true, {10, 20, 190, 80}},
      {L"10,20,-0,-0", nullptr, 100, true, {10, 20, 200, 100}},
      {L"10,20,@30,@40", nullptr, 100, true, {10, 20, 40, 60}},
      {L"10,20,@30,@40", nullptr, 150, true, {15, 30, 60, 90}},
      {L"|0,|0,@20,@10", L"-0.5,-0.5", 100, true, {90, 45, 110, 55}},
      {L"|-16,-30,@32,-0", nullptr, 100, true, {84, 70, 116, 100}},
      {L"[5,[5,@10,@10", nullptr, 100, true, {55, 35, 65, 45}},
      {L"[5,[5,@10,@10", nullptr, 100, false, {5, 5, 15, 15}},
      {L"]-20,0,@10,@10", nullptr, 100, true, {130, 0, 140, 10}},
      {L"]-20,0,@10,@10", nullptr, 100, false, {180, 0, 190, 10}},
      {L"sib.left@100:0,sib.top@100:2,@5,sib.bottom@100:0", nullptr, 100, true, {60, 62, 65, 80}},
      {L"10,10,@-1,@-1", nullptr, 100, true, {10, 10, 50, 30}},
      {L"10,10", nullptr, 100, true, {10, 10, 50, 30}},
      {L"10,10,@-1,@-1", L"-1,0", 100, true, {-30, 10, 10, 30}},
      {L"-0,0,@-1,@-1", L"-1,0", 100, true, {160, 0, 200, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.pos, c.pos + wcslen(c.pos)) << " scale "
                                    << c.scale << (c.has_siblings ? "" : " alone"));
    SOUI::SLayoutPos pos;
    ASSERT_TRUE(SOUI::ParsePos(c.pos, pos));
    if (c.offset) {
      ASSERT_TRUE(SOUI::ParseOffset(c.offset, pos));
    }
    SOUI::SLayoutContext context;
    // The parent is given in pixels already: at 150 % the numbers of the position grow, while this
    // rectangle is the same in every case.
    context.parent = {0, 0, 200, 100};
    context.scale = c.scale;
    if (c.has_siblings) {
      // The comma expression fills the rectangle and then returns true, which reports that the
      // sibling exists.
      context.previous = [](RECT& r) { return r = {10, 10, 50, 30}, true; };
      context.next = [](RECT& r) { return r = {150, 20, 180, 40}, true; };
      // Only id 100 exists here; for another id the && stops before the assignment and the answer
      // is false. "sib.top@100:2" gives 60+2=62.
      context.sibling = [](int id, RECT& r) { return id == 100 && (r = {60, 60, 90, 80}, true); };
    }
    // The size used for "@-1" and for positions with two coordinates: from 10,10 the rectangle
    // runs to 10+40=50 and 10+20=30.
    context.content = [](int) { return SIZE{40, 20}; };
    const RECT rect = SOUI::ComputePosRect(pos, context);
    EXPECT_TRUE(rect == c.expected) << Show(rect) << " expected " << Show(c.expected);
  }
}

// The positions accepted above have two or four coordinates, so one, three and five are refused
// here. So are a size in place of the left edge ("@5,0,1,1"), an unknown sibling edge, an id that
// is no number, and "[" without a distance.
TEST(PositionTest, MalformedPositionsAreRefused) {
  for (const wchar_t* text : {L"", L"10", L"10,20,30", L"@5,0,1,1", L"abc,0", L"1,2,3,4,5",
                              L"sib.middle@1:0,0", L"sib.left@x:0,0", L"[,0"}) {
    SCOPED_TRACE(testing::Message() << std::string(text, text + wcslen(text)));
    SOUI::SLayoutPos pos;
    EXPECT_FALSE(SOUI::ParsePos(text, pos));
    // A refusal must also leave no half-parsed coordinates behind: "10,20,30" may not end with a
    // count of 3.
    EXPECT_EQ(pos.count, 0);
  }
}

// Pictures are ordered normal, hover, pushed, disabled. In a skin of eight a checked window adds
// 4, so Check with Hover gives 4+1=5. Where a skin has no picture for the state, the first one is
// used: Disable of 3 gives 0, and so does Check of 4. A skin of two holds unchecked and checked,
// so Hover gives 0 there and Check gives 1.
TEST(SkinStateTest, StateSelectsThePicture) {
  using namespace SOUI;
  struct Case {
    // Flags may be combined: pushed wins over hover, and disabled wins over hover too.
    DWORD state;
    int states;
    int index;
  } cases[] = {
      {WndState_Normal, 4, 0},
      {WndState_Hover, 4, 1},
      {WndState_Hover | WndState_PushDown, 4, 2},
      {WndState_Disable | WndState_Hover, 4, 3},
      {WndState_Check, 4, 0},
      {WndState_Normal, 8, 0},
      {WndState_Check, 8, 4},
      {WndState_Check | WndState_Hover, 8, 5},
      {WndState_Check | WndState_PushDown, 8, 6},
      {WndState_Check | WndState_Disable, 8, 7},
      {WndState_Disable, 8, 3},
      {WndState_PushDown, 3, 2},
      {WndState_Disable, 3, 0},
      {WndState_Check, 2, 1},
      {WndState_Hover, 2, 0},
      {WndState_PushDown | WndState_Hover, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SelectSkinState(c.state, c.states), c.index)
        << "state " << c.state << " of " << c.states;
}

TEST(SkinStateTest, ImageListsCutTheirPictureIntoStates) {
  struct Case {
    const wchar_t* skin;
    int states;
    SIZE size;
  } cases[] = {
      {L"skin_main_close_btn", 4, {32, 32}},
      {L"skin_checkbox_16X8", 8, {16, 16}},
      {L"skin_quick_install_btn", 4, {40, 40}},
      {L"skin_custom_install_icon", 2, {16, 16}},
      {L"skin_edit_bkg", 4, {22, 22}},
      {L"skin_dlg_square_bkg", 1, {848, 448}},
      {L"skin_background_animation_index_0", 1, {800, 400}},
      {L"skin_progress_frgnd", 1, {24, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.skin, c.skin + wcslen(c.skin)));
    SOUI::ISkinObj* skin = kKit->app().GetSkin(c.skin);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetStates(), c.states);
    EXPECT_EQ(skin->GetSkinSize().cx, c.size.cx);
    EXPECT_EQ(skin->GetSkinSize().cy, c.size.cy);
  }
}

// In the text the opacity comes last, in ARGB it comes first: "#ff6e30b2" becomes 0xB2FF6E30, and
// the decimal 77 of rgba() becomes 0x4D. Without an opacity the colour is opaque. Three-digit
// forms, bad digits, components above 255 and bare colour names are refused.
TEST(ColorTest, ColourTextsParse) {
  struct Case {
    const wchar_t* text;
    bool ok;
    Gdiplus::ARGB argb;
  } cases[] = {
      {L"#FF6E30", true, 0xFFFF6E30},
      {L"#ff6e30b2", true, 0xB2FF6E30},
      {L"rgb(255,0,0)", true, 0xFFFF0000},
      {L"rgba(255,255,255,77)", true, 0x4DFFFFFF},
      {L"#GG0000", false, 0},
      {L"#FFF", false, 0},
      {L"rgb(300,0,0)", false, 0},
      {L"red", false, 0},
  };
  for (const Case& c : cases) {
    Gdiplus::ARGB argb = 0;
    // The expected colour is printed in hexadecimal to tell which row failed; for refused texts it
    // is 0.
    EXPECT_EQ(SOUI::ParseColor(c.text, argb), c.ok) << std::hex << c.argb;
    if (c.ok) {
      EXPECT_EQ(argb, c.argb);
    }
  }
}

TEST(ReferenceTest, StringAndColorReferencesResolveThroughTheTables) {
  struct Case {
    SOUI::SStringW (SOUI::SApplication::*resolve)(const SOUI::SStringW&) const;
    const wchar_t* reference;
    const wchar_t* value;
  } cases[] = {
      {&SOUI::SApplication::ResolveStringRef, L"@string/title", L"Zembra加速器安装包"},
      {&SOUI::SApplication::ResolveStringRef, L"@string/available_space_defalut", L"未知"},
      {&SOUI::SApplication::ResolveStringRef, L"@string/installing_text",
       L"正在安装中，请稍等 ..."},
      {&SOUI::SApplication::ResolveStringRef, L"@string/no_such_entry", L"@string/no_such_entry"},
      {&SOUI::SApplication::ResolveStringRef, L"plain text", L"plain text"},
      {&SOUI::SApplication::ResolveColorRef, L"@color/red", L"rgb(255,0,0)"},
      {&SOUI::SApplication::ResolveColorRef, L"@color/gray", L"#808080"},
      {&SOUI::SApplication::ResolveColorRef, L"@color/white", L"rgb(255,255,255)"},
      {&SOUI::SApplication::ResolveColorRef, L"@color/purple", L"@color/purple"},
      {&SOUI::SApplication::ResolveColorRef, L"#272E35", L"#272E35"},
  };
  for (const Case& c : cases)
    EXPECT_EQ((kKit->app().*c.resolve)(c.reference), c.value);
}

TEST(ReferenceTest, ControlsTakeReferencedTextsAndColours) {
  auto text = kKit->app().CreateWindowByName(L"text");
  ASSERT_TRUE(text);
  pugi::xml_document layout;
  layout.load_string("<text/>");
  text->InitFromXml(layout.first_child());
  // The UI definition's default for text: white.
  EXPECT_EQ(text->GetTextColor().GetValue(), 0xFFFFFFFFu);
  EXPECT_TRUE(text->SetAttribute(L"text", L"@string/license_agreement"));
  EXPECT_TRUE(text->SetAttribute(L"colorText", L"@color/red"));
  EXPECT_EQ(text->GetWindowText(), L"许可协议");
  EXPECT_EQ(text->GetTextColor().GetValue(), 0xFFFF0000u);
  EXPECT_FALSE(text->SetAttribute(L"colorText", L"@color/purple"));
  EXPECT_FALSE(text->SetAttribute(L"pos", L"1,2,3"));
}

TEST(CheckBoxTest, EveryCheckBoxTakesTheSpacingBetweenBoxAndText) {
  for (const wchar_t* kind : {L"check", L"checkex"}) {
    SCOPED_TRACE(std::string(kind, kind + wcslen(kind)));
    auto check = kKit->app().CreateWindowByName(kind);
    ASSERT_TRUE(check);
    check->SetWindowText(L"不再提示");
    ASSERT_TRUE(check->SetAttribute(L"spacing", L"0"));
    const LONG tight = check->GetDesiredSize(0).cx;
    ASSERT_TRUE(check->SetAttribute(L"spacing", L"8"));
    EXPECT_EQ(check->GetDesiredSize(0).cx, tight + 8);
  }
}

TEST(TranslatorTest, MessageBoxContextTranslatesItsThreeLabels) {
  SOUI::STranslatorMgr* translator = kKit->app().GetTranslator();
  ASSERT_NE(translator, nullptr);
  struct Case {
    const wchar_t* source;
    const wchar_t* context;
    const wchar_t* shown;
  } cases[] = {
      {L"ok", L"messagebox", L"确定"},
      {L"cancel", L"messagebox", L"取消"},
      {L"retry", L"messagebox", L"重试"},
      {L"yes", L"messagebox", L"yes"},
      {L"ok", L"", L"ok"},
      {L"ok", L"other", L"ok"},
      {L"OK", L"messagebox", L"OK"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(translator->Tr(c.source, c.context), c.shown);
}

// A scale takes the highest bucket that does not exceed it, so 124 gives 100 and 299 gives 250.
// Values outside the buckets are held to the ends: 50 gives 100 and 450 gives 300.
TEST(DpiTest, ScalesFallIntoBuckets) {
  const int cases[][2] = {{50, 100},  {100, 100}, {124, 100}, {125, 125}, {149, 125},
                          {150, 150}, {199, 150}, {200, 200}, {249, 200}, {250, 250},
                          {299, 250}, {300, 300}, {450, 300}};
  for (const auto& c : cases)
    EXPECT_EQ(SOUI::NormalizeDpiScale(c[0]), c[1]) << c[0];
  // The desktop's real scale depends on the machine, so the test checks just the lower bound.
  const int scale = SOUI::GetWindowScale(GetDesktopWindow());
  EXPECT_GE(scale, 100);
}

// The installer's 848 x 448 window on work areas of common screens: the
// monitor's scale where it fits, else the largest that does, never below
// 100 %.
TEST(DpiTest, TheWindowTakesTheLargestScaleThatFitsItsWorkArea) {
  struct Case {
    int scale;
    RECT work_area;
    int expected;
  };
  const Case cases[] = {
      {200, {0, 0, 1600, 1000}, 150},   // 1696 px too wide
      {200, {0, 0, 1920, 1040}, 200},   // a task bar below: 896 high fits
      {200, {0, 0, 1920, 880}, 150},    // 896 px too high
      {300, {0, 0, 2560, 1400}, 300},   // 2544 x 1344
      {300, {0, 0, 2543, 1400}, 250},   // one pixel too narrow
      {250, {-1920, 0, 0, 1080}, 200},  // a monitor left of the main one
      {125, {0, 0, 1366, 728}, 125},   {150, {0, 0, 1024, 600}, 100},  // too small for 125 %: 100 %
      {100, {0, 0, 800, 600}, 100},                                    // nothing smaller than 100 %
  };
  for (const Case& c : cases)
    EXPECT_EQ(SOUI::FittingScale(c.scale, {848, 448}, c.work_area), c.expected)
        << c.scale << " % on " << c.work_area.right - c.work_area.left << " x "
        << c.work_area.bottom - c.work_area.top;
}

// Where a window goes after a scale change: the suggested rectangle's centre
// where the window fits around it, else moved just inside the work area.
TEST(DpiTest, AMovedWindowStaysWithinItsWorkArea) {
  struct Case {
    const char* what;
    RECT suggested;
    SIZE size;
    RECT work_area;
    RECT expected;
  };
  const Case cases[] = {
      {"inside", {100, 100, 948, 548}, {848, 448}, {0, 0, 1920, 1080}, {100, 100, 948, 548}},
      {"smaller than suggested",
       {100, 100, 1584, 884},
       {1272, 672},
       {0, 0, 1920, 1080},
       {206, 156, 1478, 828}},
      {"over the bottom right",
       {1500, 900, 2772, 1572},
       {1272, 672},
       {0, 0, 1920, 1040},
       {648, 368, 1920, 1040}},
      {"over the top left",
       {-300, -200, 548, 248},
       {848, 448},
       {0, 0, 1920, 1080},
       {0, 0, 848, 448}},
      {"a monitor left of the main one",
       {-100, 50, 1596, 946},
       {1696, 896},
       {-1920, 0, 0, 1080},
       {-1696, 50, 0, 946}},
      {"larger than the area",
       {10, 10, 2554, 1354},
       {2544, 1344},
       {0, 0, 1600, 1000},
       {0, 0, 2544, 1344}},
  };
  for (const Case& c : cases) {
    const RECT placed = SOUI::PlaceWithin(c.suggested, c.size, c.work_area);
    EXPECT_TRUE(EqualRect(&placed, &c.expected))
        << c.what << ": " << placed.left << "," << placed.top << " " << placed.right << ","
        << placed.bottom;
  }
}

TEST(FontTest, MissingFaceFallsBackToOneThatDrawsChinese) {
  SOUI::SFontSpec spec;
  spec.face = L"没有这种字体";
  spec.size = 14;
  const std::wstring face = kKit->app().Fonts().ResolveFace(spec.face);
  EXPECT_FALSE(face.empty());
  EXPECT_NE(face, spec.face);
  Gdiplus::Font* font = kKit->app().Fonts().Get(spec, 100);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->GetLastStatus(), Gdiplus::Ok);
  // The fallback draws the glyphs: ink appears.
  Gdiplus::Bitmap canvas(64, 24, PixelFormat32bppPARGB);
  {
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 0, 0, 0));
    graphics.DrawString(L"安装", -1, font, Gdiplus::PointF(0, 0), &brush);
  }
  int inked = 0;
  for (UINT y = 0; y < 24; ++y)
    for (UINT x = 0; x < 64; ++x) {
      Gdiplus::Color pixel;
      canvas.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &pixel);
      inked += pixel.GetA() > 128;
    }
  EXPECT_GT(inked, 30);
}

// Pictures drawn at their own size are blended by the kit, everything else by
// GDI+: both must leave the same pixels. Each case draws one translucent
// picture onto a patterned frame twice, once through GDI+ alone and once
// through the frame canvas, and compares every pixel.
TEST(FrameCanvasTest, BlendsLikeGdiplusOrLeavesTheDrawingToIt) {
  constexpr int kWidth = 24, kHeight = 16;
  // A 12x5 strip of two 6x5 states: opaque, transparent and half-covered
  // pixels in varied colours, premultiplied.
  std::vector<BYTE> strip(12 * 5 * 4);
  for (size_t i = 0; i < strip.size() / 4; ++i) {
    // Alpha cycles through opaque, clear and partial. Pixel 2 gets 40+14=54. From pixel 32 on the
    // sum passes 255 and the cast keeps the low byte, so pixel 59 gets 453-256=197.
    const BYTE alpha = static_cast<BYTE>(i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : 40 + i * 7);
    // Colours are scaled by alpha, as premultiplied data needs, so no channel exceeds it: pixel 2
    // has 106*54/255=22 in channel 0.
    for (int c = 0; c < 3; ++c)
      strip[i * 4 + c] = static_cast<BYTE>((i * (53 + 40 * c) % 256) * alpha / 255);
    strip[i * 4 + 3] = alpha;
  }
  const SOUI::SImage picture = SOUI::SBitmap::Create(12, 5, strip);
  ASSERT_TRUE(picture);

  struct Case {
    const char* what;
    // dest is in world coordinates, before the translation and scale below; source is in pixels of
    // the strip.
    Gdiplus::RectF dest, source;
    BYTE alpha;
    float translate_x, translate_y, scale;
    Gdiplus::Rect clip;  // empty: none
    // True where one picture pixel falls on exactly one frame pixel. Stretching, a fractional
    // position or a scaling transform makes the kit refuse.
    bool blended_by_kit;
  };
  // The two states sit side by side in the 12-pixel strip, so the second starts at x 6.
  const Gdiplus::RectF kFirst(0, 0, 6, 5), kSecond(6, 0, 6, 5);
  const Case cases[] = {
      {"own size", {3, 2, 6, 5}, kFirst, 255, 0, 0, 1, {}, true},
      {"second state", {3, 2, 6, 5}, kSecond, 255, 0, 0, 1, {}, true},
      {"half opacity", {3, 2, 6, 5}, kFirst, 128, 0, 0, 1, {}, true},
      {"translated", {3, 2, 6, 5}, kFirst, 255, 5, 4, 1, {}, true},
      {"clipped", {3, 2, 6, 5}, kFirst, 200, 2, 1, 1, {4, 3, 3, 2}, true},
      {"over the frame's edges", {-2, 13, 6, 5}, kFirst, 255, 0, 0, 1, {}, true},
      {"stretched", {3, 2, 9, 5}, kFirst, 255, 0, 0, 1, {}, false},
      {"between pixels", {3.5f, 2, 6, 5}, kFirst, 255, 0, 0, 1, {}, false},
      {"scaled by the transform", {3, 2, 6, 5}, kFirst, 255, 0, 0, 2, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> expected(kWidth * kHeight * 4), actual;
    for (size_t i = 0; i < expected.size() / 4; ++i) {  // a patterned, half-covered frame
      const BYTE alpha = static_cast<BYTE>(i % 2 ? 255 : 128);
      // The colours stay at 127 or lower, so they fit the smaller alpha of 128 and the frame is
      // valid premultiplied data.
      expected[i * 4] = static_cast<BYTE>(i * 11 % 128), expected[i * 4 + 1] = 90;
      expected[i * 4 + 2] = static_cast<BYTE>(i * 5 % 128), expected[i * 4 + 3] = alpha;
    }
    // Both drawings start from the same frame; untouched keeps a copy for the check that something
    // was drawn.
    actual = expected;
    const std::vector<BYTE> untouched = expected;
    auto prepare = [&](Gdiplus::Graphics& graphics) {
      graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighSpeed);
      graphics.TranslateTransform(c.translate_x, c.translate_y);
      graphics.ScaleTransform(c.scale, c.scale);
      // The clip is set after the transform and is therefore in world coordinates. The "clipped"
      // case is translated by 2,1, so its 3x2 clip at 4,3 lands on frame pixels 6 to 8 across and
      // 4 to 5 down.
      if (c.clip.Width > 0)
        graphics.IntersectClip(c.clip);
    };
    auto draw_with_gdiplus = [&](Gdiplus::Graphics& graphics) {
      Gdiplus::ImageAttributes attributes;
      // The matrix multiplies the picture's alpha and leaves its colours: an alpha of 128 gives a
      // factor of about 0.5. It is the GDI+ counterpart of the alpha passed to BlendUnscaled.
      Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0},
                                      {0, 1, 0, 0, 0},
                                      {0, 0, 1, 0, 0},
                                      {0, 0, 0, c.alpha / 255.0f, 0},
                                      {0, 0, 0, 0, 1}}};
      attributes.SetColorMatrix(&matrix);
      // Mirrored tiling keeps samples at the picture's border from mixing with transparency
      // outside it.
      attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
      graphics.DrawImage(picture->GetBitmap(), c.dest, c.source.X, c.source.Y, c.source.Width,
                         c.source.Height, Gdiplus::UnitPixel, &attributes);
    };
    {
      // The bitmap works directly on the vector's memory, with rows of kWidth*4 bytes, so what is
      // drawn lands in expected. The block ends bitmap and graphics before the vectors are
      // compared.
      Gdiplus::Bitmap frame(kWidth, kHeight, kWidth * 4, PixelFormat32bppPARGB, expected.data());
      Gdiplus::Graphics graphics(&frame);
      prepare(graphics);
      // No canvas has been made for this graphics, so the lookup gives null and the reference
      // drawing is GDI+ alone.
      EXPECT_EQ(SOUI::SFrameCanvas::Of(graphics), nullptr);
      draw_with_gdiplus(graphics);
    }
    {
      Gdiplus::Bitmap frame(kWidth, kHeight, kWidth * 4, PixelFormat32bppPARGB, actual.data());
      Gdiplus::Graphics graphics(&frame);
      prepare(graphics);
      // Constructing the canvas ties it to the graphics, which is how Of finds it on the next
      // line.
      SOUI::SFrameCanvas canvas(graphics, actual.data(), kWidth, kHeight);
      ASSERT_EQ(SOUI::SFrameCanvas::Of(graphics), &canvas);
      const std::vector<BYTE> before = actual;
      const bool blended = canvas.BlendUnscaled(*picture, c.dest, c.source, c.alpha);
      EXPECT_EQ(blended, c.blended_by_kit);
      // After a refusal the drawing is the caller's job, and the comparison below then covers that
      // path as well.
      if (!blended) {
        EXPECT_EQ(actual, before) << "a refused picture must leave the frame alone";
        draw_with_gdiplus(graphics);
      }
    }
    // Without this check two drawings that both left the frame alone would agree and pass.
    EXPECT_NE(expected, untouched) << "GDI+ drew nothing: the case shows nothing";
    int worst = 0, changed = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      // Bytes are promoted to int before the subtraction, so a negative difference survives until
      // abs.
      worst = std::max(worst, std::abs(expected[i] - actual[i]));
      changed += expected[i] != actual[i];
    }
    // Wine's GDI+ blends through straight alpha, rounding twice; the kit
    // blends premultiplied samples exactly. Two steps cover the difference;
    // a wrong opacity, clip or offset is off by far more.
    EXPECT_LE(worst, 2) << changed << " samples differ";
  }
}

// A nine-grid's margins are fixed parts of its picture: on a scaled host
// they grow with the layout. The main window's frame is 24 transparent
// (shadow) units and then its opaque panel, at every scale.
TEST(FrameCanvasTest, NineGridMarginsGrowWithTheHostScale) {
  SOUI::ISkinObj* frame_skin = kKit->app().GetSkin(L"skin_dlg_square_bkg");
  ASSERT_NE(frame_skin, nullptr);
  for (const int scale : {100, 125, 150, 200}) {
    SCOPED_TRACE(testing::Message() << scale << " %");
    const int width = 848 * scale / 100, height = 448 * scale / 100;
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4, 0);
    {
      Gdiplus::Bitmap frame(width, height, width * 4, PixelFormat32bppPARGB, pixels.data());
      Gdiplus::Graphics graphics(&frame);
      SOUI::SFrameCanvas canvas(graphics, pixels.data(), width, height, scale);
      frame_skin->DrawByIndex(
          graphics, Gdiplus::RectF(0, 0, static_cast<float>(width), static_cast<float>(height)), 0,
          255);
    }
    const int edge = 24 * scale / 100;
    auto alpha = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * width + x) * 4 + 3]; };
    // Across the middle of the left edge and down the middle of the top one
    // (the panel's corners are round).
    const int y = height / 2, x = width / 2;
    EXPECT_LT(alpha(1, y), 10);
    EXPECT_GT(alpha(edge - 2, y), 0) << "the shadow";
    EXPECT_LT(alpha(edge - 2, y), 100) << "the shadow";
    EXPECT_EQ(alpha(edge + 2, y), 255) << "the panel";
    EXPECT_LT(alpha(x, 1), 10);
    EXPECT_LT(alpha(x, edge - 2), 100) << "the shadow";
    EXPECT_EQ(alpha(x, edge + 2), 255) << "the panel";
  }
}

// The kit's own stretching: a picture's pixel centres map onto the
// destination's, samples beyond the edges take the edge pixels, and a
// translated, clipped drawing leaves the same pixels as one at the origin.
TEST(FrameCanvasTest, StretchedPicturesSampleCentresAndKeepToTheClip) {
  // Two opaque pixels, black and white, stretched to four.
  const SOUI::SImage pair = SOUI::SBitmap::Create(2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
  ASSERT_TRUE(pair);
  // Pixel x is centred at x+0.5, which is (x+0.5)*2/4 in the picture. For x=1 that is 0.75, a
  // quarter of the way from the black centre at 0.5 to the white one at 1.5, so smooth gives 64.
  // For x=2 it is three quarters, 191. Pixels 0 and 3 lie beyond the outer centres and take the
  // edge values. Nearest takes the pixel that holds the point: 0, 0, 1, 1.
  const struct {
    bool smooth;
    BYTE expected[4];
  } sampling[] = {{true, {0, 64, 191, 255}}, {false, {0, 0, 255, 255}}};
  for (const auto& c : sampling) {
    SCOPED_TRACE(c.smooth ? "smooth" : "nearest");
    std::vector<BYTE> pixels(4 * 4, 0);
    Gdiplus::Bitmap frame(4, 1, 16, PixelFormat32bppPARGB, pixels.data());
    Gdiplus::Graphics graphics(&frame);
    SOUI::SFrameCanvas canvas(graphics, pixels.data(), 4, 1);
    ASSERT_TRUE(canvas.BlendStretched(*pair, Gdiplus::RectF(0, 0, 4, 1), Gdiplus::RectF(0, 0, 2, 1),
                                      255, c.smooth));
    for (int x = 0; x < 4; ++x) {
      // The picture is grey, so the blue sample stands for the colour. A tolerance of 1 covers the
      // rounding of 63.75 and 191.25.
      EXPECT_NEAR(pixels[x * 4], c.expected[x], 1) << "pixel " << x;
      EXPECT_EQ(pixels[x * 4 + 3], 255) << "pixel " << x;
    }
  }

  // A translucent 6x5 picture stretched to 15x11, translated and clipped,
  // against the same drawing at the origin with the clip applied afterwards.
  constexpr int kWidth = 40, kHeight = 30;
  std::vector<BYTE> strip(6 * 5 * 4);
  for (size_t i = 0; i < strip.size() / 4; ++i) {
    // Odd pixels are opaque and even ones run from 90 to 118, so the background shows through in
    // part.
    const BYTE alpha = static_cast<BYTE>(i % 2 ? 255 : 90 + i);
    for (int c = 0; c < 3; ++c)
      strip[i * 4 + c] = static_cast<BYTE>((i * (31 + 50 * c) % 256) * alpha / 255);
    strip[i * 4 + 3] = alpha;
  }
  const SOUI::SImage picture = SOUI::SBitmap::Create(6, 5, strip);
  ASSERT_TRUE(picture);
  std::vector<BYTE> background(kWidth * kHeight * 4);
  for (size_t i = 0; i < background.size() / 4; ++i)
    background[i * 4] = static_cast<BYTE>(i % 97), background[i * 4 + 1] = 60,
                   background[i * 4 + 2] = 0, background[i * 4 + 3] = 128;
  // The picture grows by 2.5 across and 2.2 down, so the two directions have different, fractional
  // steps.
  const Gdiplus::RectF dest(3, 2, 15, 11), source(0, 0, 6, 5);
  constexpr int kDx = 7, kDy = 5;
  // Translated by 7,5 the clip covers frame pixels 13 to 21 across and 9 to 14 down. The picture
  // covers 10 to 24 and 7 to 17, so it is cut on all four sides.
  const Gdiplus::Rect clip(6, 4, 9, 6);  // in world coordinates

  std::vector<BYTE> expected = background;
  {
    Gdiplus::Bitmap frame(kWidth, kHeight, kWidth * 4, PixelFormat32bppPARGB, expected.data());
    Gdiplus::Graphics graphics(&frame);
    SOUI::SFrameCanvas canvas(graphics, expected.data(), kWidth, kHeight);
    // Here the offset is added to the destination by hand, and the graphics has neither transform
    // nor clip.
    ASSERT_TRUE(canvas.BlendStretched(
        *picture, Gdiplus::RectF(dest.X + kDx, dest.Y + kDy, dest.Width, dest.Height), source, 200,
        true));
  }
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Pixels outside the clip are put back to the background, which turns the full drawing into
      // what a clipped one should leave.
      const bool inside = x >= clip.X + kDx && x < clip.GetRight() + kDx && y >= clip.Y + kDy &&
                          y < clip.GetBottom() + kDy;
      if (!inside)
        std::copy_n(&background[(y * kWidth + x) * 4], 4, &expected[(y * kWidth + x) * 4]);
    }
  std::vector<BYTE> actual = background;
  {
    Gdiplus::Bitmap frame(kWidth, kHeight, kWidth * 4, PixelFormat32bppPARGB, actual.data());
    Gdiplus::Graphics graphics(&frame);
    // The translation comes first, because a clip is read in the coordinates in force when it is
    // set.
    graphics.TranslateTransform(kDx, kDy);
    graphics.IntersectClip(clip);
    SOUI::SFrameCanvas canvas(graphics, actual.data(), kWidth, kHeight);
    ASSERT_TRUE(canvas.BlendStretched(*picture, dest, source, 200, true));
  }
  EXPECT_NE(expected, background) << "the picture drew nothing inside the clip";
  // Exact equality is asked for, since both drawings go through the kit's own blending and GDI+
  // rounding takes no part.
  EXPECT_EQ(actual, expected);
}

// Stretched nine-grids show no seams where their pieces meet, at any
// scale: along every row and column of the drawn frame, no pixel stands out
// from two neighbours that agree with each other. Pieces drawn over each
// other double the opacity of a half-transparent shadow there; pieces that
// stop between pixels leave a lighter line.
TEST(FrameCanvasTest, StretchedNineGridsShowNoSeams) {
  struct Case {
    const char* what;
    const wchar_t* src;
    const wchar_t* margins;
    int width, height;  // in layout units
    int states;
  } cases[] = {
      {"the main window's frame", L"img:dlg_square_bkg", L"25", 848, 448, 1},
      {"the message box's frame", L"img:dlg_bkg", L"41", 392, 204, 1},
      {"the orange button", L"img:quick_install_btn", L"19,20,19,20", 164, 40, 4},
  };
  for (const Case& c : cases) {
    SOUI::SSkinImgFrame skin(kKit->app());
    ASSERT_TRUE(skin.SetAttribute(L"src", c.src));
    ASSERT_TRUE(skin.SetAttribute(L"states", std::to_wstring(c.states).c_str()));
    ASSERT_TRUE(skin.SetAttribute(L"margin", c.margins));
    ASSERT_TRUE(skin.SetAttribute(L"filterLevel", L"medium"));
    for (const int scale : {100, 125, 150, 200}) {
      SCOPED_TRACE(testing::Message() << c.what << " at " << scale << " %");
      const int width = c.width * scale / 100, height = c.height * scale / 100;
      std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4, 0);
      {
        Gdiplus::Bitmap frame(width, height, width * 4, PixelFormat32bppPARGB, pixels.data());
        Gdiplus::Graphics graphics(&frame);
        SOUI::SFrameCanvas canvas(graphics, pixels.data(), width, height, scale);
        skin.DrawByIndex(
            graphics, Gdiplus::RectF(0, 0, static_cast<float>(width), static_cast<float>(height)),
            0, 255);
      }
      auto at = [&](int x, int y, int channel) {
        return static_cast<int>(pixels[(static_cast<size_t>(y) * width + x) * 4 + channel]);
      };
      // Drawn at all: the middle is the picture's opaque middle.
      EXPECT_EQ(at(width / 2, height / 2, 3), 255);
      EXPECT_GT(at(width / 2, height / 2, 0) + at(width / 2, height / 2, 1), 0);
      int seams = 0;
      std::string first;
      for (int channel = 0; channel < 4; ++channel) {
        for (int y = 1; y + 1 < height; ++y) {
          for (int x = 1; x + 1 < width; ++x) {
            const int v = at(x, y, channel);
            for (const auto& n : {std::make_pair(at(x - 1, y, channel), at(x + 1, y, channel)),
                                  std::make_pair(at(x, y - 1, channel), at(x, y + 1, channel))}) {
              if (std::abs(n.first - n.second) <= 3 &&
                  std::abs(v - (n.first + n.second) / 2) > 12) {
                if (seams++ == 0)
                  first = std::to_string(x) + "," + std::to_string(y) + " channel " +
                          std::to_string(channel) + ": " + std::to_string(n.first) + " " +
                          std::to_string(v) + " " + std::to_string(n.second);
              }
            }
          }
        }
      }
      EXPECT_EQ(seams, 0) << "first at " << first;
    }
  }
}

}  // namespace

const test::KitTestEnvironment& test::KitTests() {
  return *kKit;
}

}  // namespace zmbr

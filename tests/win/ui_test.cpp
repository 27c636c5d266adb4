// Parts of our Win32 layer whose rules are easy to get wrong.
#include "Support.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/Shell.h"
#include "ui/StdCtrls.h"
#include "ui/WideString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// A 24-bit bottom-up BMP file of `rows`, each already padded to 4 bytes.
std::string BmpFile(int width, int height, const std::string& rows)
{
    std::string bmp("BM", 2);
    // BMP fields are little-endian, so the lowest byte goes first: 54 becomes 36 00 00 00 in hex.
    const auto put32 = [&](unsigned v) { for (int i = 0; i < 4; ++i) bmp += char(v >> (8 * i)); };
    const auto put16 = [&](unsigned v) { bmp += char(v); bmp += char(v >> 8); };
    const auto size = static_cast<unsigned>(rows.size());
    // The pixels start at byte 54, after the 14-byte file header and the 40-byte info header; the
    // file's size is that plus the rows.
    put32(14 + 40 + size); put32(0); put32(14 + 40);
    // A positive height means that the rows are stored from the bottom up, so callers pass the
    // bottom row first.
    put32(40); put32(static_cast<unsigned>(width)); put32(static_cast<unsigned>(height)); put16(1); put16(24);
    put32(0); put32(size); put32(0); put32(0); put32(0); put32(0);
    return bmp + rows;
}

// The menu items around pmA2 each differ from it in one way: pmAPlain is no radio item, pmAOther
// has another group index and pmB1 sits in another submenu. Only pmA1 shares all three. PopupMenu
// names a menu that is declared further down, so the reference cannot be resolved on the spot.
const char* const kLayout = R"(
object frmTest: TForm
  BorderStyle = bsNone
  ClientWidth = 50
  ClientHeight = 40
  PopupMenu = pmMenu
  object lblText: TLabel
    Caption = 'It''s here'
    OnClick = lblTextClick
  end
  object pmMenu: TPopupMenu
    object pmA: TMenuItem
      Caption = 'A'
      object pmA1: TMenuItem
        RadioItem = True
        Checked = True
      end
      object pmA2: TMenuItem
        RadioItem = True
      end
      object pmAPlain: TMenuItem
        Checked = True
      end
      object pmAOther: TMenuItem
        RadioItem = True
        GroupIndex = 1
        Checked = True
      end
    end
    object pmB: TMenuItem
      Caption = 'B'
      object pmB1: TMenuItem
        RadioItem = True
        Checked = True
      end
    end
  end
end
)";

class TTestForm : public TForm {
public:
    // Offers both handlers whatever the layout uses, so one constructor serves every test; a
    // layout may leave them unused, but a name that is not in the table makes ReadLayoutText throw
    // out of this constructor. The handlers capture this, so the counts belong to the one form.
    TTestForm(TComponent* owner, const char* layout) : TForm(owner)
    {
        TEventTable events;
        events.Handlers["lblTextClick"] = TNotifyEvent([this](TComponent*) { ++Clicks; });
        events.Handlers["tmrBlinkTimer"] = TNotifyEvent([this](TComponent*) { ++Ticks; });
        ReadLayoutText(layout, events);
        CreateHandle();
    }
    int Clicks = 0;
    int Ticks = 0;
};

} // namespace

TEST(Layout, BuildsComponentsWithReferencesAndHandlers)
{
    TTestForm form(nullptr, kLayout);
    EXPECT_EQ(form.Name(), "frmTest");
    EXPECT_EQ(form.PopupMenu(), form.Component<TPopupMenu>("pmMenu")) << "a reference to a later component";
    TLabel* label = form.Component<TLabel>("lblText");
    EXPECT_EQ(label->Caption(), "It's here");
    EXPECT_EQ(label->Parent(), &form);
    label->Click();
    EXPECT_EQ(form.Clicks, 1);
    RECT client;
    ::GetClientRect(form.Handle(), &client);
    // With bsNone there is no frame, and a client rectangle starts at 0, so right and bottom are
    // the width and height the layout asked for.
    EXPECT_EQ(client.right, 50);
    EXPECT_EQ(client.bottom, 40);
}

TEST(Layout, MistakesAreReportedWithTheirLine)
{
    // The mistake is on the second line of each text. For the unknown class that is the line that
    // opens the object, not its end.
    const struct { const char* text; const char* message; } cases[] = {
        {"object f: TForm\n  Colour = clWhite\nend", "layout line 2: f has no property Colour"},
        {"object f: TForm\n  object x: TWidget\n  end\nend", "layout line 2: unknown class TWidget"},
        {"object f: TForm\n  OnCreate = Missing\nend", "layout line 2: no notify handler Missing"},
    };
    for (const auto& c : cases) {
        try {
            // The exception comes out of the constructor, so the line after it is reached only
            // when the mistake went unnoticed.
            TTestForm form(nullptr, c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Menus, RadioItemsClearOnlyTheirGroupInTheirOwnSubmenu)
{
    TTestForm form(nullptr, kLayout);
    const auto checked = [&](const char* name) { return form.Component<TMenuItem>(name)->Checked(); };
    // pmA1 is checked by the layout, so its being clear afterwards is the work of this call.
    form.Component<TMenuItem>("pmA2")->SetChecked(true);
    EXPECT_FALSE(checked("pmA1"));
    EXPECT_TRUE(checked("pmA2"));
    EXPECT_TRUE(checked("pmAPlain")) << "a plain check item is not part of the group";
    EXPECT_TRUE(checked("pmAOther")) << "another group index";
    EXPECT_TRUE(checked("pmB1")) << "another submenu";
    form.Component<TMenuItem>("pmA2")->SetChecked(false);
    EXPECT_FALSE(checked("pmA1")) << "unchecking does not check a sibling";
}

TEST(Pictures, LoadByExtensionAndKeepThePictureOnFailure)
{
    const std::string dir = test::NewTempDir();
    TPicture picture;
    // Begins with an icon, so that loading the bitmap below also has to replace a picture of
    // another kind.
    picture.LoadIconResource("MAINICON");
    EXPECT_EQ(picture.Size().cx, 32);

    // A real 2x2 24-bit bitmap.
    std::string bmp("BM", 2);
    const auto put32 = [&](std::string& s, unsigned v) { for (int i = 0; i < 4; ++i) s += char(v >> (8 * i)); };
    const auto put16 = [&](std::string& s, unsigned v) { s += char(v); s += char(v >> 8); };
    // The file is 14 + 40 + 16 = 70 bytes. A row of two pixels takes 6 bytes and is padded to 8,
    // and two rows make the 16.
    put32(bmp, 14 + 40 + 16); put32(bmp, 0); put32(bmp, 14 + 40);
    put32(bmp, 40); put32(bmp, 2); put32(bmp, 2); put16(bmp, 1); put16(bmp, 24);
    put32(bmp, 0); put32(bmp, 16); put32(bmp, 0); put32(bmp, 0); put32(bmp, 0); put32(bmp, 0);
    bmp += std::string(16, '\x7f');
    test::WriteFile(dir + "\\ok.bmp", bmp);
    // Written as ok.bmp and asked for as ok.BMP: the file system ignores the case, and the choice
    // by extension has to ignore it too.
    picture.LoadFromFile(dir + "\\ok.BMP");
    EXPECT_EQ(picture.Size().cx, 2);
    EXPECT_EQ(picture.Size().cy, 2);

    test::WriteFile(dir + "\\bad.bmp", "not a bitmap at all");
    test::WriteFile(dir + "\\bad.ico", "not an icon");
    test::WriteFile(dir + "\\bad.wmf", "not a metafile");
    test::WriteFile(dir + "\\photo.jpg", "jpeg");
    // The first three have a known extension and fail on their contents; the last is turned down
    // for its extension.
    const struct { const char* file; const char* message; } cases[] = {
        {"bad.bmp", "Bitmap image is not valid"},
        {"bad.ico", "Icon image is not valid"},
        {"bad.wmf", "Metafile is not valid"},
        {"photo.jpg", "Unknown picture file extension (.jpg)"},
    };
    for (const auto& c : cases) {
        try {
            picture.LoadFromFile(dir + "\\" + c.file);
            ADD_FAILURE() << "no error for " << c.file;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Outside the try, so it runs after each case: the 2 x 2 bitmap loaded above must outlive
        // all four failures.
        EXPECT_EQ(picture.Size().cx, 2) << "the picture changed after " << c.file;
    }
}

namespace {

// A 48 x 48 bitmap with a striped background, to draw pictures on.
class TCanvas {
public:
    TCanvas()
    {
        BITMAPINFO info{};
        // The negative height puts the top row first. At 32 bits a row needs no padding either, so
        // pixel (x, y) is simply FPixels[y * kSide + x].
        info.bmiHeader = {sizeof info.bmiHeader, kSide, -kSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        // FPixels points into memory that belongs to the bitmap and is gone once the bitmap is
        // deleted.
        FBitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&FPixels), nullptr, 0);
        FDC = ::CreateCompatibleDC(nullptr);
        FOld = ::SelectObject(FDC, FBitmap);
        // Stripes two rows high: i = 100 is in row 2, and 2 % 4 is not below 2, so it gets the
        // second colour. They make it visible when a see-through part was painted over.
        for (int i = 0; i < kSide * kSide; ++i)
            FPixels[i] = (i / kSide) % 4 < 2 ? 0x00C08040u : 0x002060A0u;
    }
    // The order counts: the old bitmap goes back in first, since ours cannot be deleted while the
    // DC still holds it.
    ~TCanvas()
    {
        ::SelectObject(FDC, FOld);
        ::DeleteDC(FDC);
        ::DeleteObject(FBitmap);
    }
    HDC DC() const { return FDC; }
    std::vector<std::uint32_t> Pixels() const
    {
        ::GdiFlush();
        // GDI may hold drawing calls back in a batch, so they are flushed before the memory is
        // read directly. The result is a copy that later drawing does not change.
        return {FPixels, FPixels + kSide * kSide};
    }
    static constexpr int kSide = 48;

private:
    HBITMAP FBitmap;
    HDC FDC;
    HGDIOBJ FOld;
    std::uint32_t* FPixels = nullptr;
};

// "" when the two show the same, else how many pixels differ and the first
// one. Colours only: a blend also sets the fourth byte, which no screen shows.
std::string Difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    int count = 0;
    std::string first;
    // count++ is reached only for pixels that differ, and its old value is 0 just once, so every
    // difference is counted but only the first is described.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if ((a[i] & 0xFFFFFFu) != (b[i] & 0xFFFFFFu) && count++ == 0) {
            char text[80];
            std::snprintf(text, sizeof text, "first at (%d, %d): %06X, not %06X", int(i % TCanvas::kSide),
                          int(i / TCanvas::kSide), unsigned(a[i] & 0xFFFFFFu), unsigned(b[i] & 0xFFFFFFu));
            first = text;
        }
    return count ? std::to_string(count) + " pixels differ, " + first : std::string();
}

} // namespace

// A picture is drawn from a rendering kept between draws: what shows must be
// what drawing it directly shows, also after the picture changes.
TEST(Pictures, DrawShowsWhatDrawingThePictureItselfShows)
{
    const RECT box{0, 0, TCanvas::kSide, TCanvas::kSide};
    TPicture picture;
    picture.LoadIconResource("MAINICON");
    TCanvas drawn, direct;
    picture.Draw(drawn.DC(), box, true, true);
    // Drawing twice on one canvas leaves the same pixels as drawing once as long as each is either
    // opaque or see-through, so a single direct drawing can be the model. It goes at 8 because (48
    // - 32) / 2 = 8.
    picture.Draw(drawn.DC(), box, true, true); // from the kept rendering; the icon has no half-opaque pixels
    const HICON icon = static_cast<HICON>(::LoadImageA(::GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 0, 0, 0));
    ASSERT_NE(icon, nullptr);
    ::DrawIconEx(direct.DC(), 8, 8, icon, 32, 32, 0, nullptr, DI_NORMAL);
    ::DestroyIcon(icon);
    EXPECT_EQ(Difference(drawn.Pixels(), direct.Pixels()), "") << "the icon";

    // A 2 x 2 bitmap whose bottom-left colour (the see-through one) is in two corners.
    const std::string dir = test::NewTempDir();
    // Pixels are stored blue, green, red, so the bytes 10 20 30 are RGB(0x30, 0x20, 0x10), the key
    // given to GdiTransparentBlt below. The length of 16 is spelled out because the string has
    // zero bytes in it.
    test::WriteFile(dir + "\\two.bmp",
                    BmpFile(2, 2, std::string("\x10\x20\x30" "\x00\x00\xff" "\0\0"     // bottom row: key, red
                                              "\x00\xff\x00" "\x10\x20\x30" "\0\0", 16))); // top: green, key
    // Loaded into the same TPicture, so the rendering kept for the icon must not be used again.
    picture.LoadFromFile(dir + "\\two.bmp");
    TCanvas redrawn, expected;
    picture.Draw(redrawn.DC(), box, true, true);
    const HBITMAP bitmap = static_cast<HBITMAP>(
        ::LoadImageA(nullptr, (dir + "\\two.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_NE(bitmap, nullptr);
    const HDC memory = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::GdiTransparentBlt(expected.DC(), 23, 23, 2, 2, memory, 0, 0, 2, 2, RGB(0x30, 0x20, 0x10));
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    ::DeleteObject(bitmap);
    const auto pixels = redrawn.Pixels();
    EXPECT_EQ(Difference(pixels, expected.Pixels()), "") << "the bitmap, after the icon";
    // The 2 x 2 picture starts at (48 - 2) / 2 = 23 both ways. The canvas holds red in the high
    // byte, 0xFF0000, the reverse of a COLORREF.
    EXPECT_EQ(pixels[23 * TCanvas::kSide + 23] & 0xFFFFFFu, 0x00FF00u) << "top-left: green";
    EXPECT_EQ(pixels[24 * TCanvas::kSide + 24] & 0xFFFFFFu, 0xFF0000u) << "bottom-right: red";
}

// A user's picture at 150 %: half as large again, blended between its pixels.
TEST(Pictures, AFilesPictureIsScaledSmoothlyByTheDpisFactor)
{
    // 4 x 2: the left half red, the right half blue.
    const std::string dir = test::NewTempDir();
    // Four pixels of three bytes make 12, already a multiple of 4, so no padding. Both rows are
    // the same, so their order does not matter.
    const std::string row("\x00\x00\xff" "\x00\x00\xff" "\xff\x00\x00" "\xff\x00\x00", 12);
    test::WriteFile(dir + "\\halves.bmp", BmpFile(4, 2, row + row));
    TPicture picture;
    picture.LoadFromFile(dir + "\\halves.bmp");
    TCanvas canvas, untouched;
    // At 144 dpi the factor is 1.5, so 4 x 2 becomes 6 x 3. Centred, that starts at (48 - 6) / 2 =
    // 21 and at (48 - 3) / 2 = 22.5, taken down to 22.
    picture.Draw(canvas.DC(), {0, 0, TCanvas::kSide, TCanvas::kSide}, true, false, 144);
    const auto pixels = canvas.Pixels(), before = untouched.Pixels();
    // 6 x 3 in the middle of the 48 x 48 box: from (21, 22) to (27, 25).
    const auto at = [&](int x, int y) { return pixels[y * TCanvas::kSide + x] & 0xFFFFFFu; };
    int changed = 0;
    for (int y = 0; y < TCanvas::kSide; ++y)
        for (int x = 0; x < TCanvas::kSide; ++x) {
            const bool inside = x >= 21 && x < 27 && y >= 22 && y < 25;
            const bool differs = at(x, y) != (before[y * TCanvas::kSide + x] & 0xFFFFFFu);
            changed += differs;
            EXPECT_TRUE(inside || !differs) << "drawn outside its 6 x 3 at " << x << ", " << y;
        }
    // All 18 must differ from the stripes, so the edge pixels are drawn as well and nothing in the
    // picture is see-through.
    EXPECT_EQ(changed, 18) << "not 6 x 3 pixels";
    EXPECT_EQ(at(21, 23), 0xFF0000u) << "the left edge: red";
    EXPECT_EQ(at(26, 23), 0x0000FFu) << "the right edge: blue";
    // The third of the six columns has its centre at 2.5 / 1.5 = 1.67 in the source, between the
    // centres of a red pixel (1.5) and a blue one (2.5). Taking the nearest pixel would give pure
    // red.
    const std::uint32_t middle = at(23, 23);
    EXPECT_TRUE((middle & 0xFF0000u) && (middle & 0xFFu)) << std::hex << middle << ": not a blend of the two";
}

namespace {
const char* const kTimerLayout = R"(
object frmTimer: TForm
  BorderStyle = bsNone
  object tmrBlink: TTimer
    Interval = 100
    OnTimer = tmrBlinkTimer
  end
end
)";
} // namespace

TEST(Timer, EnabledAgainWhileItRunsItKeepsItsRhythm)
{
    TTestForm form(nullptr, kTimerLayout);
    auto* timer = form.Component<TTimer>("tmrBlink");
    // Told every 20 ms, as the window is told at every file while it blinks.
    const DWORD began = ::GetTickCount();
    // If enabling it again restarted the 100 ms interval, being told every 20 ms would keep it
    // from ever firing, and only the 3 s limit would end the loop. The unsigned subtraction stays
    // right when the tick count wraps.
    while (form.Ticks < 3 && ::GetTickCount() - began < 3000) {
        test::PumpUntil([] { return false; }, 20);
        timer->SetEnabled(true);
    }
    EXPECT_GE(form.Ticks, 3) << "a 100 ms timer in 3 s";
    timer->SetEnabled(false);
    // Read after the stop; the 300 ms that follow would have room for about three more ticks.
    const int ticks = form.Ticks;
    test::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(form.Ticks, ticks) << "ticked once stopped";
}

namespace {
// Steps run from a thread timer, which any modal loop (a message box's too) dispatches.
std::function<void()> gStep;
// A timer repeats until it is killed, so that comes first: a step may run a modal loop of its own,
// which would dispatch the timer again.
void CALLBACK RunStep(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    // The step is moved out before it runs because it may call Later and fill gStep anew; clearing
    // it afterwards would lose that next step.
    if (auto step = std::move(gStep)) {
        gStep = nullptr;
        step();
    }
}
// There is room for one waiting step, and a second call before the first has run replaces it.
// Chains are therefore built by calling Later from inside a step.
void Later(std::function<void()> step)
{
    gStep = std::move(step);
    ::SetTimer(nullptr, 0, 200, &RunStep);
}
// #32770 is the window class of the system's dialogs, message boxes included. OK is posted, not
// sent, so the box closes from its own loop and not in the middle of the enumeration.
BOOL CALLBACK CloseBox(HWND window, LPARAM)
{
    char cls[16] = {};
    ::GetClassNameA(window, cls, sizeof cls);
    if (std::string(cls) == "#32770" && ::IsWindowVisible(window))
        ::PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}
void CloseBoxes() { ::EnumThreadWindows(::GetCurrentThreadId(), &CloseBox, 0); }
// Goes on after a match, so with several dialogs the last one listed is kept; with none, the
// caller's handle stays null.
BOOL CALLBACK FindDialog(HWND window, LPARAM found)
{
    char cls[16] = {};
    ::GetClassNameA(window, cls, sizeof cls);
    if (std::string(cls) == "#32770" && ::IsWindowVisible(window))
        *reinterpret_cast<HWND*>(found) = window;
    return TRUE;
}
} // namespace

TEST(Modal, TheMainFormStaysDisabledWhileAnyOfItsBoxesIsOpenWhicheverClosesFirst)
{
    TApplication app;
    auto* main = app.CreateForm<TTestForm>(kLayout);
    auto* dialog = app.CreateForm<TTestForm>("object frmDialog: TForm\n  BorderStyle = bsDialog\nend\n");
    main->Show();
    int ended = 0;
    app.OnModalEnded = [&] { ++ended; };

    // The dialog first, a box over it; the dialog closes while the box is up.
    dialog->ShowModal([](TModalResult) {});
    EXPECT_FALSE(::IsWindowEnabled(main->Handle()));
    // Starts as true so that the check below also fails if the step never ran.
    bool enabledUnderTheBox = true;
    // Has to be set up before MessageBox, which does not return until the box is closed. The
    // second Later does the closing; without it the test would hang.
    Later([&] {
        dialog->SetModalResult(mrOk);
        enabledUnderTheBox = ::IsWindowEnabled(main->Handle()) != FALSE;
        Later(CloseBoxes);
    });
    app.MessageBox("one", "Test", MB_OK);
    EXPECT_FALSE(enabledUnderTheBox) << "the dialog's close enabled the window under the box";
    EXPECT_TRUE(::IsWindowEnabled(main->Handle()));
    // One end for two overlapping modal windows: it is reported when the last of them closes, not
    // for each.
    EXPECT_EQ(ended, 1);

    // A box first, the dialog opened from within it; the box closes first.
    Later([&] { dialog->ShowModal([](TModalResult) {}); Later(CloseBoxes); });
    app.MessageBox("two", "Test", MB_OK);
    EXPECT_TRUE(dialog->Modal());
    EXPECT_FALSE(::IsWindowEnabled(main->Handle())) << "the box's close enabled the window under the dialog";
    // Still 1, because the dialog opened from within the box is open after the box has gone.
    EXPECT_EQ(ended, 1);
    dialog->SetModalResult(mrOk);
    // Checked with no messages pumped in between, so SetModalResult itself must have closed the
    // dialog and enabled the form.
    EXPECT_TRUE(::IsWindowEnabled(main->Handle()));
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(app.ModalOpen());
}

TEST(Shell, TheOlderFolderBrowserIsStillThereWhereNoPickerIs)
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Its OK, once it shows, takes the folder it opens on: the desktop.
    static std::string title;
    // Static, so that the lambdas below can use it without capturing it; cleared because it would
    // keep its text if the test were repeated.
    title.clear();
    // Two steps, one started from the other, so about 400 ms pass before the dialog is looked for
    // and it has time to show.
    Later([] {
        std::function<void()> ok = [] {
            HWND dialog = nullptr;
            ::EnumThreadWindows(::GetCurrentThreadId(), &FindDialog, reinterpret_cast<LPARAM>(&dialog));
            if (dialog) {
                char text[64] = {};
                ::GetWindowTextA(dialog, text, sizeof text);
                title = text;
                ::PostMessageA(dialog, WM_COMMAND, IDOK, 0);
            }
        };
        Later(ok);
    });
    // Blocks in the browser's own loop, where the steps above run and press OK.
    const auto folder = BrowseForFolder(nullptr, "Pick one", true);
    EXPECT_EQ(title, "Browse for Folder") << "not the older browser";
    ASSERT_TRUE(folder);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a path that does not
    // exist has to be ruled out first.
    const DWORD attributes = ::GetFileAttributesW(Widen(*folder).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << *folder;
    ::CoUninitialize();
}

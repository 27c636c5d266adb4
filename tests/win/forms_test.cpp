// The program's own forms, built from their real layouts as the program
// builds them, and laid out again at another DPI.
#include "Support.h"
#include "app/DropWindow.h"
#include "components/FileDrop.h"
#include "ui/InputBox.h"
#include "ui/WideString.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A form that reads one of the program's layouts with a handler for every
// name it gives, and makes its windows only when asked.
class TLayoutOnly : public TForm {
public:
    // Walks the parsed layout first to collect a do-nothing handler for each event name, then
    // hands that table to ReadLayout for the same resource. The handlers have to be there before
    // reading, since a name without one is reported as an error.
    TLayoutOnly(TComponent* owner, const char* resource) : TForm(owner)
    {
        const HRSRC found = ::FindResourceA(nullptr, resource, MAKEINTRESOURCEA(10));
        // A resource is a block of bytes with no terminating zero, so the length comes from
        // SizeofResource and not from the text.
        const std::string_view text(static_cast<const char*>(::LockResource(::LoadResource(nullptr, found))),
                                    ::SizeofResource(nullptr, found));
        TEventTable events;
        // A std::function, because the lambda calls itself for the children and a lambda held in
        // an auto variable could not name itself.
        const std::function<void(const TLayoutObject&)> answer = [&](const TLayoutObject& object) {
            for (const TLayoutProperty& property : object.Properties) {
                const std::string& name = property.Value.Text;
                // The three events with a signature of their own are tested before the "On"
                // prefix, which matches them too. OnMouseDown reaching the last branch would be
                // stored as a TNotifyEvent, the wrong kind of handler for it.
                if (property.Name == "OnMouseDown") events.Handlers[name] = TMouseEvent([](TComponent*, TMouseButton, TShiftState, int, int) {});
                else if (property.Name == "OnMouseMove") events.Handlers[name] = TMouseMoveEvent([](TComponent*, TShiftState, int, int) {});
                else if (property.Name == "OnCloseQuery") events.Handlers[name] = TCloseQueryEvent([](TComponent*, bool&) {});
                else if (property.Name.starts_with("On")) events.Handlers[name] = TNotifyEvent([](TComponent*) {});
            }
            for (const TLayoutObject& child : object.Children)
                answer(child);
        };
        answer(ParseLayout(text));
        static const TComponentClass kClasses[] = {ClassOf<TFileDrop>("TFileDrop")};
        ReadLayout(resource, events, kClasses);
    }
    using TComponent::Components;
};

// The count travels as a pointer in the LPARAM. Returning TRUE keeps the enumeration going; FALSE
// would end it at the first window.
BOOL CALLBACK CountWindow(HWND, LPARAM count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// Counts top-level windows, hidden ones included. EnumThreadWindows does not list child windows,
// so a control's own window has to be looked for with HandleAllocated.
int ThreadWindows()
{
    int count = 0;
    ::EnumThreadWindows(::GetCurrentThreadId(), &CountWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

// The settings file beside the test exe is the program's while a test runs
// it: whatever was there before is put back.
class TKeptSettings {
public:
    // With no settings file there the move fails and nothing is kept, which is fine: either way
    // the test begins without one.
    TKeptSettings() : FPath(test::ExeDir() + "Quorvane.ini")
    {
        ::MoveFileExW(Widen(FPath).c_str(), Widen(FPath + ".kept").c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    // The delete matters when nothing was kept: the move back then fails, and the file the test
    // wrote would otherwise stay behind.
    ~TKeptSettings()
    {
        ::DeleteFileW(Widen(FPath).c_str());
        ::MoveFileExW(Widen(FPath + ".kept").c_str(), Widen(FPath).c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

} // namespace

TEST(Forms, ReadingALayoutMakesNoWindowTheFormsWindowsComeTogether)
{
    for (const char* resource : {"TFRMMAIN", "TFRMABOUTBOX", "TINPUTBOX"}) {
        // Taken before the form is constructed, so that a window made anywhere in the constructor
        // shows up as a difference.
        const int before = ThreadWindows();
        TLayoutOnly form(nullptr, resource);
        std::vector<TWinControl*> windowed;
        TFileDrop* drop = nullptr;
        for (const auto& component : form.Components()) {
            if (auto* control = dynamic_cast<TWinControl*>(component.get()))
                windowed.push_back(control);
            if (auto* found = dynamic_cast<TFileDrop*>(component.get()))
                drop = found;
        }
        windowed.push_back(&form);
        for (TWinControl* control : windowed)
            EXPECT_FALSE(control->HandleAllocated()) << resource << ": " << control->Name() << " has a window";
        // Catches what the loop above cannot: a top-level window that belongs to none of the
        // listed controls.
        EXPECT_EQ(ThreadWindows(), before) << resource;

        // This one call on the form has to give every control in the list its window; none of them
        // is asked for separately.
        form.CreateHandle();
        for (TWinControl* control : windowed)
            EXPECT_TRUE(control->HandleAllocated()) << resource << ": " << control->Name() << " has no window";
        if (drop) { // the layout's DropControl, attached once its window is there
            // WS_EX_ACCEPTFILES is the style DragAcceptFiles sets, so it shows that the window
            // takes drops without dropping anything.
            EXPECT_TRUE(::GetWindowLongW(drop->DropControl()->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
        }
    }
}

TEST(Forms, TheProgramsFormsBuildWithEveryFieldAndHandlerBound)
{
    // Declared before the application and so destroyed after it: the old file comes back only when
    // the forms are gone and can no longer write to it.
    const TKeptSettings settings;
    TApplication app;
    auto* main = app.CreateForm<TfrmMain>();
    EXPECT_EQ(app.MainForm(), main);
    EXPECT_EQ(main->lbl1->Caption(), "Drop Files Here");
    EXPECT_EQ(main->tmr1->Enabled(), false);
    EXPECT_TRUE(main->pmDefaultDecode->Checked()) << "FormCreate ran with the defaults";
    EXPECT_EQ(main->fdFiles->DropControl(), main);
    TfrmAboutBox& about = main->AboutBox();
    EXPECT_EQ(&main->AboutBox(), &about) << "made once";
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the caption begins with the word.
    EXPECT_EQ(about.lblVersion->Caption().rfind("Version ", 0), 0u);
    EXPECT_FALSE(about.Visible());
    auto* box = CreateComponent<TInputBox>(main);
    EXPECT_TRUE(box->edtValue->HandleAllocated());
    EXPECT_EQ(app.MainForm(), main) << "later forms are not the main form";
    // WM_GETICON answers with the icon set on the window, or 0 if there is none. The check on the
    // main form below has to come before ShowIcon for that reason.
    const auto icon = [](const TForm& form, WPARAM which) {
        return ::SendMessageW(form.Handle(), WM_GETICON, which, 0) != 0;
    };
    EXPECT_TRUE(icon(about, ICON_BIG) && icon(about, ICON_SMALL));
    EXPECT_FALSE(icon(*main, ICON_BIG)) << "the drop window's comes once it is on screen";
    main->ShowIcon();
    EXPECT_TRUE(icon(*main, ICON_BIG) && icon(*main, ICON_SMALL));
}

namespace {

// What a window shows in a rectangle of its client area: the bounding box
// of the pixels of `colour` (or, with `other`, of any other colour than white).
RECT Painted(TWinControl& window, RECT area, COLORREF colour, bool other = false)
{
    ::RedrawWindow(window.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // The pixels are read back from the window, so the painting must be over by now. RDW_UPDATENOW
    // has it done before RedrawWindow returns.
    TWindowDC dc(window.Handle());
    // Starts inside out so that the first match sets all four sides: a pixel at (10, 5) gives {10,
    // 5, 11, 6}, right and bottom exclusive as in any RECT. Without a match it stays inside out.
    RECT found{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x) {
            const COLORREF c = ::GetPixel(dc.Get(), x, y);
            if (other ? c != RGB(255, 255, 255) : c == colour)
                found = {std::min(found.left, x), std::min(found.top, y), std::max(found.right, x + 1),
                         std::max(found.bottom, y + 1)};
        }
    return found;
}

RECT Bounds(const TControl* control) { return control->BoundsRect(); }

} // namespace

TEST(Forms, TheDropWindowLaysItselfOutAgainAtTheDpiAMoveBrings)
{
    const TKeptSettings settings;
    // Written before the form is created, so that it starts out topmost; the check after the DPI
    // change relies on that.
    test::WriteFile(settings.Path(), "[Settings]\r\nLeft=300\r\nTop=200\r\nStayOnTop=1\r\n");
    TApplication app;
    auto* main = app.CreateForm<TfrmMain>();
    main->Show();
    // The condition never holds, so messages are simply pumped for the whole 300 ms and the window
    // gets to paint.
    test::PumpUntil([] { return false; }, 300);
    // Stops the test here, because the at96 rectangles and the factor of 1.5 mean nothing at
    // another starting DPI.
    ASSERT_EQ(main->Dpi(), 96) << "this prefix is at 96 dpi";
    const COLORREF navy = RGB(0, 0, 128);
    const RECT caption96 = Painted(*main->pnlMain, Bounds(main->lbl1), navy);
    const RECT picture96 = Painted(*main->pnlMain, Bounds(main->img1), 0, true);

    // As Windows sends it when the window is dragged onto a monitor at 150 %.
    RECT suggested{400, 250, 400 + 179, 250 + 179};
    ::SendMessageW(main->Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT window;
    ::GetWindowRect(main->Handle(), &window);
    // WM_DPICHANGED passes the rectangle the window should take. It was sent, not posted, so the
    // whole new layout is in place when these checks run.
    EXPECT_TRUE(::EqualRect(&window, &suggested)) << window.left << "," << window.top << " " << window.right << ","
                                                  << window.bottom;
    EXPECT_TRUE(::GetWindowLongW(main->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) << "no longer on top";
    EXPECT_EQ(main->Dpi(), 144);
    // Each edge is scaled by 1.5 by itself, halves going up, and not the width: lbl1 runs from 1
    // to 118, so from 1.5 to 177, giving 2 and 177. That is 175 wide, where 117 * 1.5 would have
    // rounded to 176.
    const struct { TControl* control; RECT at96; RECT at144; } places[] = {
        {main->pnlMain, {0, 0, 119, 119}, {0, 0, 179, 179}},
        {main->lbl1, {1, 9, 118, 25}, {2, 14, 177, 38}},
        {main->img1, {35, 33, 83, 81}, {53, 50, 125, 122}},
        {main->lbl2, {1, 89, 118, 102}, {2, 134, 177, 153}},
        {main->gaProgress, {0, 114, 117, 117}, {0, 171, 176, 176}},
    };
    for (const auto& place : places) {
        const RECT now = Bounds(place.control);
        EXPECT_TRUE(::EqualRect(&now, &place.at144)) << place.control->Name() << " at " << now.left << ","
                                                     << now.top << " " << now.right << "," << now.bottom;
    }
    // Height keeps the layout's value whatever the DPI; only the font handle made from it is
    // scaled: -13 * 1.5 = -19.5, rounded away from zero to -20.
    EXPECT_EQ(main->lbl1->Font().Height(), -13) << "the layout's height, at 96 dpi";
    LOGFONTW font{};
    ::GetObjectW(main->lbl1->Font().Handle(), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -20) << "the font made for 144 dpi";
    RECT client = main->pnlMain->ClientRect();
    // The border does not grow with the DPI: 179 - 4 = 175, where one of 3 pixels would leave 173.
    EXPECT_EQ(client.right, 179 - 2 * 2) << "a border of 2 pixels";

    const RECT caption144 = Painted(*main->pnlMain, Bounds(main->lbl1), navy);
    const RECT picture144 = Painted(*main->pnlMain, Bounds(main->img1), 0, true);
    EXPECT_NEAR(double(picture144.right - picture144.left) / (picture96.right - picture96.left), 1.5, 0.1);
    // The icon's own 48 x 48 image, centred, as the system draws it on white.
    {
        const TWindowDC window(main->pnlMain->Handle());
        const TOwnedDC expected(::CreateCompatibleDC(window.Get()));
        // Made compatible with the window's DC, because a new memory DC holds a monochrome bitmap
        // and one made to match it would have no colours. The side of 72 is img1's at 144 dpi, 125
        // - 53.
        const TOwnedBitmap bitmap(::CreateCompatibleBitmap(window.Get(), 72, 72));
        // Declared after the bitmap and its DC, so it goes before them: a bitmap cannot be deleted
        // while it is selected into a DC.
        const TSelectObject select(expected.Get(), bitmap.Get());
        ::PatBlt(expected.Get(), 0, 0, 72, 72, WHITENESS);
        const TOwnedIcon icon(static_cast<HICON>(
            ::LoadImageA(::GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 48, 48, 0)));
        ::DrawIconEx(expected.Get(), 12, 12, icon.Get(), 48, 48, 0, nullptr, DI_NORMAL);
        int differ = 0;
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x)
                differ += ::GetPixel(window.Get(), 53 + x, 50 + y) != ::GetPixel(expected.Get(), x, y);
        EXPECT_EQ(differ, 0) << "pixels of the picture are not the 48 x 48 image's";
    }
    // Glyph heights are whole pixels, so the ratio is only near 1.5 and gets a margin on both
    // sides.
    const double taller = double(caption144.bottom - caption144.top) / (caption96.bottom - caption96.top);
    EXPECT_GT(taller, 1.3) << "the caption's text did not grow with the DPI";
    EXPECT_LT(taller, 1.7);
    EXPECT_NEAR((caption144.left + caption144.right) / 2.0, 179 / 2.0, 3) << "the caption is not centred";

    // Back at 96 dpi, everything is where it was.
    RECT back{400, 250, 400 + 119, 250 + 119};
    ::SendMessageW(main->Handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
    // Compared exactly, so no rounding from the way up may remain: lbl1's left edge went from 1 to
    // 2 and must be 1 again.
    for (const auto& place : places) {
        const RECT now = Bounds(place.control);
        EXPECT_TRUE(::EqualRect(&now, &place.at96)) << place.control->Name() << " back at 96 dpi";
    }
    const RECT caption = Painted(*main->pnlMain, Bounds(main->lbl1), navy);
    EXPECT_TRUE(::EqualRect(&caption, &caption96)) << "the caption is painted otherwise";
}

TEST(Forms, AWindowMovedFromOutsideIsMovedBackWhenAskedForItsOldPlace)
{
    const TKeptSettings settings;
    TApplication app;
    auto* main = app.CreateForm<TfrmMain>();
    main->SetBounds(300, 200, main->Width(), main->Height());
    // Asks Windows where the window really is, as opposed to Left(), which is the form's own idea
    // of it.
    const auto at = [&] {
        RECT window;
        ::GetWindowRect(main->Handle(), &window);
        return POINT{window.left, window.top};
    };
    ASSERT_EQ(at().x, 300);
    // Hidden first, then shown. The second round starts from (300, 200) because the first one
    // ended by moving the window back there.
    for (const bool shown : {false, true}) {
        if (shown)
            main->Show();
        ::SetWindowPos(main->Handle(), nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // SetWindowPos went past the form. Had it still kept 300, the SetBounds below could take
        // the request for no change and leave the window at 50.
        EXPECT_EQ(main->Left(), 50) << "the kept place did not follow, shown " << shown;
        main->SetBounds(300, 200, main->Width(), main->Height());
        EXPECT_EQ(at().x, 300) << "shown " << shown;
        EXPECT_EQ(at().y, 200) << "shown " << shown;
    }
}

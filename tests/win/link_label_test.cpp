// TRUrllabel in a real window: the mouse is moved for real (the pointer is
// warped, so Wine sees the motion as a user's), colours are read back from
// what the window painted.
#include "Support.h"
#include "components/RUrllabel.h"
#include "ui/Forms.h"
#include "ui/WideString.h"

#include <set>

#include <gtest/gtest.h>

namespace {

const char* const kLayout = R"(
object frmLinks: TForm
  Left = 300
  Top = 200
  BorderStyle = bsNone
  ClientWidth = 200
  ClientHeight = 80
  Color = clWhite
  object urlPlain: TRUrllabel
    Left = 10
    Top = 10
    Caption = 'MMMMMMMM'
    Transparent = True
    OnClick = urlClick
    OnMouseEnter = urlEnter
    OnMouseLeave = urlLeave
  end
  object urlGreen: TRUrllabel
    Left = 10
    Top = 30
    Caption = 'MMMMMMMM'
    Transparent = True
    Font.Color = clGreen
  end
  object urlFixed: TRUrllabel
    Left = 10
    Top = 50
    Caption = 'MMMMMMMM'
    Transparent = True
    DetectMouse = False
  end
end
)";

class TLinkForm : public TForm {
public:
    explicit TLinkForm(TComponent* owner) : TForm(owner)
    {
        TEventTable events;
        events.Handlers["urlClick"] = TNotifyEvent([this](TComponent*) { ++Clicks; });
        events.Handlers["urlEnter"] = TNotifyEvent([this](TComponent* sender) {
            // The colour is already the active one when the event comes.
            Log.push_back("enter " + std::to_string(static_cast<TRUrllabel*>(sender)->Font().Color()));
        });
        events.Handlers["urlLeave"] = TNotifyEvent([this](TComponent* sender) {
            Log.push_back("leave " + std::to_string(static_cast<TRUrllabel*>(sender)->Font().Color()));
        });
        static const TComponentClass kClasses[] = {ClassOf<TRUrllabel>("TRUrllabel")};
        ReadLayoutText(kLayout, events, kClasses);
        CreateHandle();
        Show();
    }
    TRUrllabel* Label(const char* name) { return Component<TRUrllabel>(name); }
    int Clicks = 0;
    std::vector<std::string> Log;
};

class LinkLabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = App.CreateForm<TLinkForm>();
        test::PumpUntil([] { return false; }, 400);
    }

    // Points the mouse at the middle of a label, or at the form's empty corner.
    void Hover(TControl* label)
    {
        POINT p = label ? label->ClientToScreen({label->Width() / 2, label->Height() / 2})
                        : Form->ClientToScreen({190, 70});
        ::SetCursorPos(p.x, p.y);
        test::PumpUntil([] { return false; }, 400);
    }

    // The colours the label's text was painted in (white is the background).
    std::set<COLORREF> Painted(TControl* label)
    {
        std::set<COLORREF> colours;
        TWindowDC dc(Form->Handle());
        for (int y = label->Top(); y < label->Top() + label->Height(); ++y)
            for (int x = label->Left(); x < label->Left() + label->Width(); ++x)
                if (const COLORREF c = ::GetPixel(dc.Get(), x, y); c != RGB(255, 255, 255))
                    colours.insert(c);
        return colours;
    }

    TApplication App;
    TLinkForm* Form = nullptr;
};

const COLORREF kBlue = RGB(0, 0, 255), kRed = RGB(255, 0, 0), kGreen = RGB(0, 128, 0);

} // namespace

TEST_F(LinkLabelTest, FollowsTheMouseInItsColours)
{
    TRUrllabel* plain = Form->Label("urlPlain");
    EXPECT_TRUE(plain->Font().Style() & fsUnderline);
    EXPECT_EQ(plain->Cursor(), TCursor::HandPoint);
    EXPECT_EQ(Painted(plain), std::set<COLORREF>{kBlue});

    Hover(plain);
    EXPECT_EQ(Painted(plain), std::set<COLORREF>{kRed});
    Hover(nullptr);
    EXPECT_EQ(Painted(plain), std::set<COLORREF>{kBlue});
    EXPECT_EQ(Form->Log, (std::vector<std::string>{"enter " + std::to_string(clRed),
                                                   "leave " + std::to_string(clBlue)}));

    // A label set to green is blue once the mouse has passed over it.
    TRUrllabel* green = Form->Label("urlGreen");
    EXPECT_EQ(Painted(green), std::set<COLORREF>{kGreen});
    Hover(green);
    Hover(nullptr);
    EXPECT_EQ(Painted(green), std::set<COLORREF>{kBlue});

    // Without DetectMouse nothing changes.
    TRUrllabel* fixed = Form->Label("urlFixed");
    Hover(fixed);
    EXPECT_EQ(Painted(fixed), std::set<COLORREF>{kBlue});
    Hover(nullptr);
    EXPECT_EQ(Painted(fixed), std::set<COLORREF>{kBlue});
}

namespace {
std::wstring mailBoxText;

BOOL CALLBACK ReadStatic(HWND child, LPARAM)
{
    wchar_t cls[16] = {}, text[128] = {};
    ::GetClassNameW(child, cls, 16);
    if (std::wstring(cls) == L"Static" && ::GetWindowTextW(child, text, 128) > 0)
        mailBoxText = text;
    return TRUE;
}

// Runs inside the message box's own loop: reads its text and presses OK.
void CALLBACK CloseMessageBox(HWND, UINT, UINT_PTR, DWORD)
{
    if (HWND box = ::FindWindowW(L"#32770", nullptr)) {
        ::EnumChildWindows(box, &ReadStatic, 0);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}
} // namespace

TEST_F(LinkLabelTest, MailSubjectIsOnlyForMail)
{
    TRUrllabel* plain = Form->Label("urlPlain");
    plain->SetUrlType(TUrlType::Mail);
    plain->SetMailSubject("Hello");
    EXPECT_EQ(plain->MailSubject(), "Hello");

    plain->SetUrlType(TUrlType::Http);
    mailBoxText.clear();
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 300, &CloseMessageBox);
    plain->SetMailSubject("Other");
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(mailBoxText, L"Must be only on MAIL type");
    EXPECT_EQ(plain->MailSubject(), "Hello");
}

TEST_F(LinkLabelTest, AClickOpensTheAddressAndNeverRunsOnClick)
{
    // A custom prefix that names a program of ours: the shell starts it, and it says so.
    const std::string dir = test::NewTempDir();
    const std::string log = dir + "\\standin.log";
    ::SetEnvironmentVariableW(L"QV_STANDIN_LOG", Widen(log).c_str());
    TRUrllabel* plain = Form->Label("urlPlain");
    plain->SetUrlType(TUrlType::Custom);
    plain->SetCustomUrlType(test::ExeDir());
    plain->SetCaption("standin.exe");
    plain->Click();
    EXPECT_TRUE(test::PumpUntil([&] { return test::ReadFile(log).find(" cmd=") != std::string::npos; }, 10000))
        << "the address was not opened";
    EXPECT_EQ(Form->Clicks, 0) << "OnClick ran";
    ::SetEnvironmentVariableW(L"QV_STANDIN_LOG", nullptr);
}

// Parts of our Win32 layer whose rules are easy to get wrong.
#include "Support.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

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
    TTestForm(TComponent* owner, const char* layout) : TForm(owner)
    {
        TEventTable events;
        events.Notify["lblTextClick"] = [this](TComponent*) { ++Clicks; };
        ReadLayoutText(layout, events);
    }
    int Clicks = 0;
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
    EXPECT_EQ(client.right, 50);
    EXPECT_EQ(client.bottom, 40);
}

TEST(Layout, MistakesAreReportedWithTheirLine)
{
    const struct { const char* text; const char* message; } cases[] = {
        {"object f: TForm\n  Colour = clWhite\nend", "layout line 2: f has no property Colour"},
        {"object f: TForm\n  object x: TWidget\n  end\nend", "layout line 2: unknown class TWidget"},
        {"object f: TForm\n  OnCreate = Missing\nend", "layout line 2: no notify handler Missing"},
    };
    for (const auto& c : cases) {
        try {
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
    picture.LoadIconResource("MAINICON");
    EXPECT_EQ(picture.Size().cx, 32);

    // A real 2x2 24-bit bitmap.
    std::string bmp("BM", 2);
    const auto put32 = [&](std::string& s, unsigned v) { for (int i = 0; i < 4; ++i) s += char(v >> (8 * i)); };
    const auto put16 = [&](std::string& s, unsigned v) { s += char(v); s += char(v >> 8); };
    put32(bmp, 14 + 40 + 16); put32(bmp, 0); put32(bmp, 14 + 40);
    put32(bmp, 40); put32(bmp, 2); put32(bmp, 2); put16(bmp, 1); put16(bmp, 24);
    put32(bmp, 0); put32(bmp, 16); put32(bmp, 0); put32(bmp, 0); put32(bmp, 0); put32(bmp, 0);
    bmp += std::string(16, '\x7f');
    test::WriteFile(dir + "\\ok.bmp", bmp);
    picture.LoadFromFile(dir + "\\ok.BMP");
    EXPECT_EQ(picture.Size().cx, 2);
    EXPECT_EQ(picture.Size().cy, 2);

    test::WriteFile(dir + "\\bad.bmp", "not a bitmap at all");
    test::WriteFile(dir + "\\bad.ico", "not an icon");
    test::WriteFile(dir + "\\bad.wmf", "not a metafile");
    test::WriteFile(dir + "\\photo.jpg", "jpeg");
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
        EXPECT_EQ(picture.Size().cx, 2) << "the picture changed after " << c.file;
    }
}

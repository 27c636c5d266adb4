/*
 * Feeds small form descriptions to the layout parser and checks both what comes back and how it
 * refuses. One well-formed text becomes a tree of objects with typed property values and line
 * numbers, and a table of broken texts must each throw with the exact line and complaint.
 */
#include "ui/Layout.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Layout, ParsesObjectsPropertiesAndValues)
{
    const TLayoutObject root = ParseLayout(R"(object frmMain: TfrmMain
  Left = -197
  Caption = 'It''s | here'
  Font.Style = [fsBold, fsUnderline]
  Empty = []
  OnCreate = FormCreate
  object pnl: TPanel
    object lbl: TLabel
      Visible = False
    end
  end
  object tmr: TTimer
  end
end
)");
    EXPECT_EQ(root.Name, "frmMain");
    EXPECT_EQ(root.ClassName, "TfrmMain");
    ASSERT_EQ(root.Properties.size(), 5u);
    EXPECT_EQ(root.Properties[0].Name, "Left");
    EXPECT_EQ(root.Properties[0].Value.Integer, -197);
    EXPECT_EQ(root.Properties[1].Value.Kind, TLayoutValue::TKind::String);
    // The doubled quote reads as one, and the bar is ordinary text inside the quotes.
    EXPECT_EQ(root.Properties[1].Value.Text, "It's | here");
    EXPECT_EQ(root.Properties[2].Name, "Font.Style");
    EXPECT_EQ(root.Properties[2].Value.Items, (std::vector<std::string>{"fsBold", "fsUnderline"}));
    EXPECT_TRUE(root.Properties[3].Value.Items.empty());
    EXPECT_EQ(root.Properties[4].Value.Kind, TLayoutValue::TKind::Identifier);
    EXPECT_EQ(root.Properties[4].Line, 6);
    ASSERT_EQ(root.Children.size(), 2u);
    EXPECT_EQ(root.Children[0].Children[0].Name, "lbl");
    EXPECT_FALSE(root.Children[0].Children[0].Properties[0].Value.IsTrue());
    EXPECT_EQ(root.Children[1].ClassName, "TTimer");
    EXPECT_EQ(root.Children[1].Line, 12);
}

TEST(Layout, MalformedTextNamesItsLine)
{
    const struct { const char* text; const char* message; } cases[] = {
        {"object a: T\n  X = 'open\nend", "layout line 2: unterminated string"},
        {"object a: T\n  X 1\nend", "layout line 2: '=' was expected"},
        {"object a: T\nend\nextra", "layout line 3: text after the last 'end'"},
        {"object a T\nend", "layout line 1: ':' was expected"},
        {"object a: T\n  X = 1\n", "layout line 3: a name was expected"},
        {"object a: T\n  X = 12ab\nend", "layout line 2: '12ab' is not a number"},
    };
    for (const auto& c : cases) {
        try {
            ParseLayout(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// TFileDrop with real drags: an xdesk server outside Wine makes an X
// drag-and-drop that Wine turns into WM_DROPFILES, as a file manager's drag would.
#include "Support.h"
#include "components/FileDrop.h"
#include "ui/WideString.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

namespace {

// Drives TFileDrop on a real form built from this layout text. Most tests make files, ask the
// server outside Wine for a drag to a screen point, and pump until its answer and the drop have
// come; the form's OnDrop handler records what arrived. One test builds the WM_DROPFILES memory by
// hand instead, for entries that a real drag wouldn't bring. The last ones also compare the window
// procedure and the accept-files style before and after attaching, since the component must leave
// the window as it found it.
const char* const kLayout = R"(
object frmTest: TForm
  Left = 100
  Top = 100
  BorderStyle = bsNone
  ClientWidth = 300
  ClientHeight = 200
  Color = clWhite
  object pnlChild: TPanel
    Left = 10
    Top = 10
    Width = 100
    Height = 80
  end
  object fdFiles: TFileDrop
    EnableDrop = True
    DropControl = frmTest
    OnDrop = fdFilesDrop
  end
end
)";

// Builds itself from the layout and then shows its window. The handler table has to be filled
// before the layout is read, because the layout refers to fdFilesDrop by name.
class TTestForm : public TForm {
public:
    explicit TTestForm(TComponent* owner) : TForm(owner)
    {
        TEventTable events;
        events.Handlers["fdFilesDrop"] = TNotifyEvent([this](TComponent* sender) {
            EXPECT_EQ(sender, fdFiles);
            // List and count are kept separately because they can differ: the count includes
            // entries that the list leaves out as no full paths.
            Drops.push_back(fdFiles->Files());
            Counts.push_back(fdFiles->FileCount());
        });
        // The layout names TFileDrop as a class, so the reader is told here how to make one.
        static const TComponentClass kClasses[] = {ClassOf<TFileDrop>("TFileDrop")};
        ReadLayoutText(kLayout, events, kClasses);
        fdFiles = Component<TFileDrop>("fdFiles");
        CreateHandle();
        Show();
    }

    TFileDrop* fdFiles;
    // One entry for each drop, at the same index as in Counts.
    std::vector<std::vector<std::string>> Drops;
    std::vector<int> Counts;
    int Pings = 0;

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // A private message with an answer of its own. While the component has its procedure in
        // front of the form's, a 42 proves that other messages still get through with their
        // result.
        if (message == WM_APP + 1) {
            ++Pings;
            return 42;
        }
        return TForm::WndProc(message, wParam, lParam);
    }
};

class FileDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The time in the name keeps files of earlier tests apart from those of this one.
        UnixDir = test::Env("QV_UNIX_TMP") + "/filedrop-" + std::to_string(::GetTickCount64());
        ASSERT_NE(test::Env("QV_UNIX_TMP"), "");
        ASSERT_NE(test::Env("QV_DROP_DIR"), "");
        Dir = test::FromUnix(UnixDir);
        test::MakeDir(test::FromUnix(test::Env("QV_UNIX_TMP")));
        test::MakeDir(Dir);
        Form = App.CreateForm<TTestForm>();
        test::PumpUntil([] { return false; }, 300); // let it map
    }

    // Creates the file (or folder, with a final slash) and gives both names.
    std::string Make(const std::string& name)
    {
        std::string windows = Dir + "\\" + name;
        // Names are given with slashes, as the Unix side needs them; Windows gets backslashes.
        for (char& c : windows)
            if (c == '/')
                c = '\\';
        // The final slash only marks a folder. It is cut off, so the returned path looks as the
        // drop will deliver it.
        if (windows.back() == '\\') {
            windows.pop_back();
            test::MakeDir(windows);
        } else {
            test::WriteFile(windows, "RIFF");
        }
        return windows;
    }

    // Drags `names` (below the test folder) to screen point x, y; returns xdesk's exit code.
    // A window just shown may not be on the X screen yet: that is retried.
    int Drop(int x, int y, const std::vector<std::string>& names)
    {
        int code = DropOnce(x, y, names);
        // Code 4 means that the window wasn't found on the X screen. It is tried up to ten more
        // times, 300 ms apart; other codes are returned at once.
        for (int i = 0; code == 4 && i < 10; ++i) {
            test::PumpUntil([] { return false; }, 300);
            code = DropOnce(x, y, names);
        }
        return code;
    }

    // One attempt. Returns the server's code, -1 if the request couldn't be put in place, or -2 if
    // no answer came within 15 seconds. An old result is deleted first, or it would be taken for
    // the answer to this request.
    int DropOnce(int x, int y, const std::vector<std::string>& names)
    {
        // The xdesk server outside Wine takes the request by rename and answers in "result".
        const std::string server = test::FromUnix(test::Env("QV_DROP_DIR")) + "\\";
        ::DeleteFileW(Widen(server + "result").c_str());
        // The first line holds the point, the following ones a Unix path each: "250 200", then the
        // files in the order of the drag.
        std::string request = std::to_string(x) + " " + std::to_string(y) + "\n";
        for (std::string name : names) {
            if (!name.empty() && name.back() == '/')
                name.pop_back();
            request += UnixDir + "/" + name + "\n"; // Unix names are UTF-8, as ours are
        }
        // Written under another name and then renamed, so the server can't read a request that is
        // only half written.
        test::WriteFile(server + "request.tmp", request);
        if (!::MoveFileExW(Widen(server + "request.tmp").c_str(), Widen(server + "request").c_str(),
                           MOVEFILE_REPLACE_EXISTING))
            return -1;
        // Taken before the wait, because the drop may already arrive while the result is being
        // waited for.
        const size_t before = Form->Drops.size();
        if (!test::PumpUntil([&] { return test::Exists(server + "result"); }, 15000))
            return -2;
        const int code = std::atoi(test::ReadFile(server + "result").c_str());
        // WM_DROPFILES can trail the end of the drag; a refused drag brings none.
        test::PumpUntil([&] { return Form->Drops.size() > before; }, code == 0 ? 5000 : 300);
        return code;
    }

    TApplication App;
    TTestForm* Form = nullptr;
    std::string UnixDir, Dir;
};

} // namespace

TEST_F(FileDropTest, DropsArriveWholeAndInOrder)
{
    const std::string one = Make("one.wav");
    // The form has no border and stands at 100, 100, so this is point 150, 100 in it, beside the
    // panel, which ends at 110, 90.
    ASSERT_EQ(Drop(250, 200, {"one.wav"}), 0);
    ASSERT_EQ(Form->Drops.size(), 1u);
    EXPECT_EQ(Form->Drops[0], std::vector<std::string>{one});
    EXPECT_EQ(Form->Counts[0], 1);

    // Longer than the first 128-character buffer.
    const std::string deep = "a rather long folder name for testing/" + std::string(60, 'b') + "/";
    Make("a rather long folder name for testing/");
    Make(deep);
    // The folders and the name make 38 + 61 + 44 = 143 characters, too long for the first buffer
    // even without the test folder in front.
    const std::string longName = deep + std::string(40, 'c') + ".wav";
    const std::string longPath = Make(longName);
    ASSERT_GT(longPath.size(), 127u);
    // Spaces, a folder, a character of the ANSI code page and two outside it (曲, ✓).
    const std::string cafe = Make("caf\xC3\xA9 song.wav");
    const std::string song = Make("\xE6\x9B\xB2 01 \xE2\x9C\x93.wav");
    const std::string folder = Make("a folder/");
    const std::string two = Make("two.mpc");
    ASSERT_EQ(Drop(250, 200, {"two.mpc", "a folder/", longName, "caf\xC3\xA9 song.wav",
                              "\xE6\x9B\xB2 01 \xE2\x9C\x93.wav"}), 0);
    ASSERT_EQ(Form->Drops.size(), 2u);
    EXPECT_EQ(Form->Drops[1], (std::vector<std::string>{two, folder, longPath, cafe, song}));
    EXPECT_EQ(Form->Counts[1], 5);
    EXPECT_EQ(Form->fdFiles->Files(), Form->Drops[1]);
}

TEST_F(FileDropTest, NamesThatAreNoFullPathsAreLeftOut)
{
    // As Wine hands over a drop with no usable entry: whatever its memory held.
    const std::wstring names = std::wstring(L"ld\n\x45D0" L"7") + L'\0' + L"Z:\\m\\a.wav" + L'\0' +
                               L"b.wav" + L'\0' + L"\\\\server\\share\\c.wav" + L'\0' + L'\0';
    // The memory holds the DROPFILES header and right behind it the names, with a NUL after each
    // and one more at the end of the list.
    const std::size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GHND, bytes);
    ASSERT_NE(memory, nullptr);
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    // The names start at this offset from the start of the block; fWide then says that they are
    // UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, names.data(), names.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::SendMessageW(Form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    // SendMessage returns after the form has handled the drop, so no pumping is needed here.
    ASSERT_EQ(Form->Drops.size(), 1u);
    // Kept are the path with a drive and the one on a server. The odd text and the bare "b.wav"
    // are dropped, while the count stays at all 4 entries.
    EXPECT_EQ(Form->Drops[0], (std::vector<std::string>{"Z:\\m\\a.wav", "\\\\server\\share\\c.wav"}));
    EXPECT_EQ(Form->Counts[0], 4);
}

TEST_F(FileDropTest, DropOnAChildWindowReachesTheTarget)
{
    const std::string one = Make("child.wav");
    // Point 40, 40 in the form lies within the panel, which covers 10 to 110 across and 10 to 90
    // down. The panel itself takes no drops, so its parent must get it.
    ASSERT_EQ(Drop(100 + 40, 100 + 40, {"child.wav"}), 0);
    ASSERT_EQ(Form->Drops.size(), 1u);
    EXPECT_EQ(Form->Drops[0], std::vector<std::string>{one});
}

TEST_F(FileDropTest, EnableDropSwitchesAcceptanceOffAndOn)
{
    Make("x.wav");
    Form->fdFiles->SetEnableDrop(false);
    EXPECT_FALSE(Form->fdFiles->EnableDrop());
    // Code 3 is a refused drag: the source learns of it during the drag, and no drop is sent that
    // would have to be ignored.
    EXPECT_EQ(Drop(250, 200, {"x.wav"}), 3) << "the drag should be refused";
    EXPECT_TRUE(Form->Drops.empty());

    Form->fdFiles->SetEnableDrop(true);
    EXPECT_EQ(Drop(250, 200, {"x.wav"}), 0);
    EXPECT_EQ(Form->Drops.size(), 1u);
}

TEST_F(FileDropTest, AttachingAndDetachingRestoresTheWindow)
{
    HWND window = Form->Handle();
    TFileDrop* drop = Form->fdFiles;
    const LONG_PTR subclassed = ::GetWindowLongPtrW(window, GWLP_WNDPROC);

    // Setting the attached control again changes nothing.
    drop->SetEnableDrop(false);
    // Must not attach a second time, which would put the component's procedure in front of itself,
    // nor switch EnableDrop back on.
    drop->SetDropControl(Form);
    EXPECT_FALSE(drop->EnableDrop());
    EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_WNDPROC), subclassed);
    EXPECT_EQ(::SendMessageA(window, WM_APP + 1, 0, 0), 42) << "other messages pass through";

    drop->SetDropControl(nullptr);
    // With the component detached, this is the form's own procedure again.
    const LONG_PTR original = ::GetWindowLongPtrW(window, GWLP_WNDPROC);
    EXPECT_NE(original, subclassed);
    EXPECT_FALSE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(::SendMessageA(window, WM_APP + 1, 0, 0), 42);
    Make("y.wav");
    EXPECT_EQ(Drop(250, 200, {"y.wav"}), 3) << "a detached window takes no drops";

    // Without a control, EnableDrop is not kept.
    drop->SetEnableDrop(true);
    EXPECT_FALSE(drop->EnableDrop());

    drop->SetDropControl(Form);
    // Attaching turns acceptance on by itself, although the SetEnableDrop(true) made without a
    // control had no effect.
    EXPECT_TRUE(drop->EnableDrop());
    EXPECT_TRUE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(Drop(250, 200, {"y.wav"}), 0);
    EXPECT_EQ(Form->Drops.size(), 1u);
}

TEST_F(FileDropTest, FreeingTheComponentLeavesTheWindowWorking)
{
    HWND window = Form->Handle();
    Form->fdFiles->SetDropControl(nullptr); // the form's own component steps aside
    const LONG_PTR original = ::GetWindowLongPtrW(window, GWLP_WNDPROC);
    {
        // Made without an owner, so it is destroyed at the end of this block while the window
        // lives on.
        TFileDrop temporary(nullptr);
        temporary.SetDropControl(Form);
        EXPECT_NE(::GetWindowLongPtrW(window, GWLP_WNDPROC), original);
        EXPECT_TRUE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    }
    // The destructor has to put the old procedure back; otherwise the next message would go to a
    // component that no longer exists.
    EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_WNDPROC), original);
    EXPECT_FALSE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(::SendMessageA(window, WM_APP + 1, 0, 0), 42);
}

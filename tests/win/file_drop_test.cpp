// TFileDrop with real drags: the xdesk tool ($XDESK) makes an X drag-and-drop
// that Wine turns into WM_DROPFILES, as a file manager's drag would.
#include "Support.h"
#include "components/FileDrop.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

class TTestForm : public TForm {
public:
    explicit TTestForm(TComponent* owner) : TForm(owner)
    {
        TEventTable events;
        events.Notify["fdFilesDrop"] = [this](TComponent* sender) {
            EXPECT_EQ(sender, fdFiles);
            Drops.push_back(fdFiles->Files());
            Counts.push_back(fdFiles->FileCount());
        };
        static const TComponentClass kClasses[] = {ClassOf<TFileDrop>("TFileDrop")};
        ReadLayoutText(kLayout, events, kClasses);
        fdFiles = Component<TFileDrop>("fdFiles");
        Show();
    }

    TFileDrop* fdFiles;
    std::vector<std::vector<std::string>> Drops;
    std::vector<int> Counts;
    int Pings = 0;

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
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
        UnixDir = test::Env("QV_UNIX_TMP") + "/filedrop-" + std::to_string(::GetTickCount64());
        ASSERT_NE(test::Env("QV_UNIX_TMP"), "");
        ASSERT_NE(test::Env("XDESK"), "");
        Dir = test::FromUnix(UnixDir);
        ::CreateDirectoryA(test::FromUnix(test::Env("QV_UNIX_TMP")).c_str(), nullptr);
        ::CreateDirectoryA(Dir.c_str(), nullptr);
        Form = App.CreateForm<TTestForm>();
        test::PumpUntil([] { return false; }, 300); // let it map
    }

    // Creates the file (or folder, with a final slash) and gives both names.
    std::string Make(const std::string& name)
    {
        std::string windows = Dir + "\\" + name;
        for (char& c : windows)
            if (c == '/')
                c = '\\';
        if (windows.back() == '\\') {
            windows.pop_back();
            ::CreateDirectoryA(windows.c_str(), nullptr);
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
        for (int i = 0; code == 4 && i < 10; ++i) {
            test::PumpUntil([] { return false; }, 300);
            code = DropOnce(x, y, names);
        }
        return code;
    }

    int DropOnce(int x, int y, const std::vector<std::string>& names)
    {
        const std::string result = UnixDir + "/result";
        ::DeleteFileA(test::FromUnix(result).c_str());
        std::string cmd = "\"" + test::Env("XDESK") + "\" --result \"" + result + "\" drop " +
                          std::to_string(x) + " " + std::to_string(y);
        for (std::string name : names) {
            if (!name.empty() && name.back() == '/')
                name.pop_back();
            cmd += " \"" + UnixDir + "/" + name + "\"";
        }
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Wine starts the Linux program but gives no handle to wait on: poll its result file.
        if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return -1;
        if (pi.hProcess) ::CloseHandle(pi.hProcess);
        if (pi.hThread) ::CloseHandle(pi.hThread);
        const std::string resultFile = test::FromUnix(result);
        if (!test::PumpUntil([&] { return test::Exists(resultFile); }, 15000))
            return -2;
        test::PumpUntil([] { return false; }, 100); // the drop message may trail the result
        return std::atoi(test::ReadFile(resultFile).c_str());
    }

    TApplication App;
    TTestForm* Form = nullptr;
    std::string UnixDir, Dir;
};

} // namespace

TEST_F(FileDropTest, DropsArriveWholeAndInOrder)
{
    const std::string one = Make("one.wav");
    ASSERT_EQ(Drop(250, 200, {"one.wav"}), 0);
    ASSERT_EQ(Form->Drops.size(), 1u);
    EXPECT_EQ(Form->Drops[0], std::vector<std::string>{one});
    EXPECT_EQ(Form->Counts[0], 1);

    // Longer than the first 128-character buffer.
    const std::string deep = "a rather long folder name for testing/" + std::string(60, 'b') + "/";
    Make("a rather long folder name for testing/");
    Make(deep);
    const std::string longName = deep + std::string(40, 'c') + ".wav";
    const std::string longPath = Make(longName);
    ASSERT_GT(longPath.size(), 127u);
    // Spaces, a folder, and a character of the ANSI code page.
    const std::string cafe = Make("caf\xE9 song.wav");
    const std::string folder = Make("a folder/");
    const std::string two = Make("two.mpc");
    ASSERT_EQ(Drop(250, 200, {"two.mpc", "a folder/", longName, "caf\xE9 song.wav"}), 0);
    ASSERT_EQ(Form->Drops.size(), 2u);
    EXPECT_EQ(Form->Drops[1], (std::vector<std::string>{two, folder, longPath, cafe}));
    EXPECT_EQ(Form->Counts[1], 4);
    EXPECT_EQ(Form->fdFiles->Files(), Form->Drops[1]);
}

TEST_F(FileDropTest, DropOnAChildWindowReachesTheTarget)
{
    const std::string one = Make("child.wav");
    ASSERT_EQ(Drop(100 + 40, 100 + 40, {"child.wav"}), 0);
    ASSERT_EQ(Form->Drops.size(), 1u);
    EXPECT_EQ(Form->Drops[0], std::vector<std::string>{one});
}

TEST_F(FileDropTest, EnableDropSwitchesAcceptanceOffAndOn)
{
    Make("x.wav");
    Form->fdFiles->SetEnableDrop(false);
    EXPECT_FALSE(Form->fdFiles->EnableDrop());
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
    const LONG_PTR subclassed = ::GetWindowLongPtrA(window, GWLP_WNDPROC);

    // Setting the attached control again changes nothing.
    drop->SetEnableDrop(false);
    drop->SetDropControl(Form);
    EXPECT_FALSE(drop->EnableDrop());
    EXPECT_EQ(::GetWindowLongPtrA(window, GWLP_WNDPROC), subclassed);
    EXPECT_EQ(::SendMessageA(window, WM_APP + 1, 0, 0), 42) << "other messages pass through";

    drop->SetDropControl(nullptr);
    const LONG_PTR original = ::GetWindowLongPtrA(window, GWLP_WNDPROC);
    EXPECT_NE(original, subclassed);
    EXPECT_FALSE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(::SendMessageA(window, WM_APP + 1, 0, 0), 42);
    Make("y.wav");
    EXPECT_EQ(Drop(250, 200, {"y.wav"}), 3) << "a detached window takes no drops";

    // Without a control, EnableDrop is not kept.
    drop->SetEnableDrop(true);
    EXPECT_FALSE(drop->EnableDrop());

    drop->SetDropControl(Form);
    EXPECT_TRUE(drop->EnableDrop());
    EXPECT_TRUE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(Drop(250, 200, {"y.wav"}), 0);
    EXPECT_EQ(Form->Drops.size(), 1u);
}

TEST_F(FileDropTest, FreeingTheComponentLeavesTheWindowWorking)
{
    HWND window = Form->Handle();
    Form->fdFiles->SetDropControl(nullptr); // the form's own component steps aside
    const LONG_PTR original = ::GetWindowLongPtrA(window, GWLP_WNDPROC);
    {
        TFileDrop temporary(nullptr);
        temporary.SetDropControl(Form);
        EXPECT_NE(::GetWindowLongPtrA(window, GWLP_WNDPROC), original);
        EXPECT_TRUE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    }
    EXPECT_EQ(::GetWindowLongPtrA(window, GWLP_WNDPROC), original);
    EXPECT_FALSE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(::SendMessageA(window, WM_APP + 1, 0, 0), 42);
}

// A stand-in for the encoder and decoder in tests. It takes the last two
// quoted arguments as input and output, appends one line about the run to
// the log named by QV_STANDIN_LOG, and behaves as the environment asks:
//   QV_STANDIN_SLEEP_MS  wait this long before writing the output
//   QV_STANDIN_EXIT      exit with this code (default 0)
//   QV_STANDIN_FAIL_IF   exit with 1 when the output's name holds this text
//   QV_STANDIN_OUTPUT    "whole" (default: a whole WAV or MPC by the
//                        output's extension, as long as the input says it is
//                        where it says so), "cut" (that file cut in half),
//                        "short" (whole, but half as long), "raw" (bytes
//                        with no header), "none" (leave the output unwritten)
//   As a decoder program (a helper of the program), the same: flac.exe takes
//   its output after "-o".
//   QV_STANDIN_CRASH     "1": crash (an access violation) after writing a cut output
//   QV_STANDIN_MESSAGES  texts separated by "|" to send, before sleeping, to
//                        a window titled "mpcdispatcher" as the encoder does
//                        (WM_COPYDATA, dwData 3, with the NUL); a text that
//                        starts with "!" goes without its NUL, "?" with
//                        dwData 2, and "#BIG" is 300 bytes of "x"
//                        (unset: an encoder run sends "#START#..." as the
//                        real encoder does at its start)
//   QV_STANDIN_MESSAGE_MS  wait this long after each of those texts
//   QV_STANDIN_CHILD     start a copy of itself that sleeps for ten minutes,
//                        and write its process id to this file first (a
//                        tool's helper program, for stopping a whole tree)
// Log lines: "begin <start-ms>" when it starts, then at the end
// "<start-ms> <end-ms> show=<wShowWindow> cmd=<GetCommandLineA()>".
#include "batch/Sources.h"
#include "formats/Mpc.h"
#include "formats/Wav.h"
#include "support/Fixtures.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Env(const char* name, const char* def = "")
{
    const char* value = std::getenv(name);
    return value ? value : def;
}

unsigned long long Ms(const FILETIME& ft)
{
    return ((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000;
}

unsigned long long NowMs()
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return Ms(ft);
}

// When the system made this process: in the order of the launches, which
// the starts of processes made a moment apart need not keep.
unsigned long long CreatedMs()
{
    FILETIME created, exited, kernel, user;
    return ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) ? Ms(created) : 0;
}

void AppendLog(const std::string& log, const std::string& line)
{
    if (log.empty())
        return;
    // One write on a handle that appends, under a lock: Wine's appends from
    // processes at once can land on one another.
    const HANDLE lock = ::CreateMutexA(nullptr, FALSE, "Local\\QuorvaneStandinLog");
    const bool held = lock && ::WaitForSingleObject(lock, 5000) != WAIT_TIMEOUT;
    const HANDLE file = ::CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    if (held)
        ::ReleaseMutex(lock);
    if (lock)
        ::CloseHandle(lock);
}

// The input and output of the command line: the last two quoted arguments,
// the other way round when the output comes after "-o" (as flac takes it).
bool LastTwoQuoted(const std::string& cmd, std::string& first, std::string& second);
bool InputAndOutput(const std::string& cmd, std::string& input, std::string& output)
{
    if (!LastTwoQuoted(cmd, input, output))
        return false;
    if (cmd.find(" -o \"") != std::string::npos)
        std::swap(input, output);
    return true;
}

bool LastTwoQuoted(const std::string& cmd, std::string& first, std::string& second)
{
    const auto q4 = cmd.rfind('"');
    if (q4 == std::string::npos || q4 == 0) return false;
    const auto q3 = cmd.rfind('"', q4 - 1);
    if (q3 == std::string::npos || q3 == 0) return false;
    const auto q2 = cmd.rfind('"', q3 - 1);
    if (q2 == std::string::npos || q2 == 0) return false;
    const auto q1 = cmd.rfind('"', q2 - 1);
    if (q1 == std::string::npos) return false;
    first = cmd.substr(q1 + 1, q2 - q1 - 1);
    second = cmd.substr(q3 + 1, q4 - q3 - 1);
    return true;
}

void SendMessages(const std::string& list, DWORD pause)
{
    HWND window = ::FindWindowA(nullptr, "mpcdispatcher");
    if (!window || list.empty())
        return;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = list.find('|', start);
        std::string text = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        ULONG_PTR kind = 3;
        bool nul = true;
        if (!text.empty() && text[0] == '!') {
            nul = false;
            text.erase(0, 1);
        } else if (!text.empty() && text[0] == '?') {
            kind = 2;
            text.erase(0, 1);
        } else if (text == "#BIG") {
            text.assign(300, 'x');
        }
        COPYDATASTRUCT copy{kind, static_cast<DWORD>(text.size() + (nul ? 1 : 0)), text.data()};
        ::SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
        ::Sleep(pause);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
}

// A copy of this program that sleeps and writes nothing, as a tool's helper.
void StartChild(const std::string& pidFile)
{
    if (pidFile.empty())
        return;
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    ::SetEnvironmentVariableA("QV_STANDIN_CHILD", nullptr);
    ::SetEnvironmentVariableA("QV_STANDIN_LOG", nullptr);
    ::SetEnvironmentVariableA("QV_STANDIN_MESSAGES", "");
    ::SetEnvironmentVariableA("QV_STANDIN_SLEEP_MS", "600000");
    ::SetEnvironmentVariableA("QV_STANDIN_OUTPUT", "none");
    std::string commandLine = std::string("\"") + self + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return;
    if (FILE* f = std::fopen(pidFile.c_str(), "wb")) {
        std::fprintf(f, "%lu", info.dwProcessId);
        std::fclose(f);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

class TStdioSource final : public IByteSource {
public:
    explicit TStdioSource(const std::string& path) : FFile(std::fopen(path.c_str(), "rb"))
    {
        if (FFile && _fseeki64(FFile, 0, SEEK_END) == 0)
            FSize = static_cast<std::uint64_t>(_ftelli64(FFile));
    }
    ~TStdioSource() override
    {
        if (FFile)
            std::fclose(FFile);
    }
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        return FFile && offset + count <= FSize && _fseeki64(FFile, static_cast<long long>(offset), SEEK_SET) == 0 &&
               std::fread(buffer, 1, count, FFile) == count;
    }

private:
    std::FILE* FFile;
    std::uint64_t FSize = 0;
};

// A whole output of the output's kind, as long as the input where it says so.
std::string WholeOutput(const std::string& input, bool wav, double share)
{
    std::uint64_t samples = wav ? 100 : 1152;
    TStdioSource source(input);
    if (const TSourceInfo in = ReadSource(SourceKind(input), source); in.Samples)
        samples = in.Samples;
    if (const TMpcInfo in = ReadMpc(source); in.Complete)
        samples = in.Samples;
    samples = static_cast<std::uint64_t>(samples * share);
    return wav ? fixtures::Wav(static_cast<std::uint32_t>(samples)) : fixtures::Mpc(samples);
}

} // namespace

int main()
{
    const unsigned long long start = NowMs();
    const std::string cmd = ::GetCommandLineA();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoA(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;

    const std::string log = Env("QV_STANDIN_LOG");
    AppendLog(log, "begin " + std::to_string(start) + "\n");
    std::string input, output;
    const bool quoted = InputAndOutput(cmd, input, output);
    const bool encoding = quoted && output.size() >= 4 && _stricmp(output.c_str() + output.size() - 4, ".mpc") == 0;
    const char* messages = std::getenv("QV_STANDIN_MESSAGES");
    SendMessages(messages ? messages : encoding ? "#START#MP+ v1.30.1 --stable-- SV8" : "",
                 static_cast<DWORD>(std::atoi(Env("QV_STANDIN_MESSAGE_MS", "0").c_str())));
    const DWORD sleep = static_cast<DWORD>(std::atoi(Env("QV_STANDIN_SLEEP_MS", "0").c_str()));
    const std::string mode = Env("QV_STANDIN_OUTPUT", "whole");
    const bool crash = Env("QV_STANDIN_CRASH") == "1";
    const std::string failIf = Env("QV_STANDIN_FAIL_IF");
    const int exitCode = !failIf.empty() && output.find(failIf) != std::string::npos
                             ? 1
                             : std::atoi(Env("QV_STANDIN_EXIT", "0").c_str());
    StartChild(Env("QV_STANDIN_CHILD")); // changes this process's environment for the child
    ::Sleep(sleep);

    if (quoted && mode != "none") {
        if (FILE* f = std::fopen(output.c_str(), "wb")) {
            const bool wav = output.size() >= 4 && _stricmp(output.c_str() + output.size() - 4, ".wav") == 0;
            std::string bytes = mode == "raw" ? std::string("stand-in output\n")
                                              : WholeOutput(input, wav, mode == "short" ? 0.5 : 1.0);
            if (mode == "cut" || crash)
                bytes.resize(bytes.size() / 2);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    if (crash)
        *static_cast<volatile int*>(nullptr) = 0;

    AppendLog(log, std::to_string(start) + " " + std::to_string(NowMs()) + " show=" + std::to_string(show) +
                       " created=" + std::to_string(CreatedMs()) + " cmd=" + cmd + "\n");
    return exitCode;
}

// The prepare step of one run, on its own: a WAV the encoder does not take
// read and judged, then converted with PrepareWav into the plain WAV it does,
// through the program's own file access, on one thread, as a run's work does.
// Usage: bench_prepare_wav IN OUT   (OUT is replaced)
// Prints the milliseconds from opening IN to closing OUT, then what it wrote.
#include "audio/EncoderFormat.h"
#include "audio/Prepare.h"
#include "batch/WinBatchSystem.h"
#include "formats/Wav.h"
#include "ui/WideString.h"

#include <atomic>
#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_prepare_wav IN OUT\n");
        return 2;
    }
    const std::string in = Narrow(FullPath(argv[1]));
    const std::string out = Narrow(FullPath(argv[2]));
    TWinBatchSystem system([] { return HWND{}; }, [] {});
    system.RemoveFile(out);
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    std::optional<TWavInfo> wav;
    if (const auto source = system.OpenRead(in))
        wav = ReadWav(*source);
    if (!wav || EncoderTakes(*wav)) {
        std::fprintf(stderr, "%s: %s\n", in.c_str(), wav ? "the encoder takes it as it is" : "no WAV");
        return 1;
    }
    TPrepared prepared;
    {
        const auto source = system.OpenRead(in);
        const auto output = system.CreateNew(out);
        if (!source || !output) {
            std::fprintf(stderr, "cannot open %s or create %s\n", in.c_str(), out.c_str());
            return 1;
        }
        const std::atomic<bool> stop{false};
        prepared = PrepareWav(*source, *output, stop);
    }
    ::QueryPerformanceCounter(&end);
    if (!prepared.Done()) {
        std::fprintf(stderr, "%s\n", prepared.Error.c_str());
        return 1;
    }
    std::printf("%.1f ms, %llu frames at %u Hz, %u channels, %llu clipped\n",
                double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart),
                static_cast<unsigned long long>(prepared.Frames), prepared.SampleRate, prepared.Channels,
                static_cast<unsigned long long>(prepared.Clipped));
    return 0;
}

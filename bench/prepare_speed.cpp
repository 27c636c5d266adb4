// How fast the prepare step converts, natively on one thread: a 4-minute
// 24-bit 96 kHz stereo WAV to 48 kHz, and a 4-minute 16-bit 44.1 kHz
// extensible stereo WAV through at its own rate; then what libsoxr holds for
// a few pairs of rates. The WAVs are written into the folder given and read
// back from the page cache, so that the figures are the conversion's own.
// Usage: bench_prepare DIR [rounds]
#include "audio/Prepare.h"
#include "audio/Resampler.h"
#include "support/TestWav.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// A file on a POSIX descriptor for PrepareWav to read and write. Reads and writes name their own
// offset, so the descriptor's position, which Size moves, plays no part in them. The object owns
// the descriptor and closes it, hence no copies.
class TPosixFile final : public IByteFile {
public:
    // An existing file keeps its content and length, as O_TRUNC is not given. A failed open leaves
    // -1, which Open reports.
    explicit TPosixFile(const std::string& path) : FFd(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
    ~TPosixFile() override
    {
        if (FFd >= 0)
            close(FFd);
    }
    TPosixFile(const TPosixFile&) = delete;
    TPosixFile& operator=(const TPosixFile&) = delete;
    bool Open() const { return FFd >= 0; }
    std::uint64_t Size() const override { return static_cast<std::uint64_t>(lseek(FFd, 0, SEEK_END)); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        // A short read counts as a failure: asking for 100 bytes where 60 are left gives false.
        return pread(FFd, buffer, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override
    {
        return pwrite(FFd, data, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    }
    bool Truncate(std::uint64_t size) override { return ftruncate(FFd, static_cast<off_t>(size)) == 0; }

private:
    int FFd;
};

// Music-like material peaking near -1 dB: three tones and some noise.
bool WriteSource(const std::string& path, const testwav::TShape& shape, double seconds)
{
    const std::uint64_t frames = static_cast<std::uint64_t>(seconds * shape.Rate);
    const unsigned bytes = shape.Bits / 8;
    testwav::TShape head = shape;
    // The header states the size of samples that are written only later. For 240 s of 24-bit
    // stereo at 96 kHz that is 23,040,000 frames of 6 bytes, 138,240,000 bytes.
    head.DataSize = frames * shape.Channels * bytes;
    const std::string header = testwav::MakeWav(head, "");
    // TPosixFile does not truncate, so a longer file left from before would keep its tail after
    // the new samples.
    unlink(path.c_str());
    TPosixFile file(path);
    if (!file.Open() || !file.WriteAt(0, header.data(), header.size()))
        return false;
    // The fixed seed makes the same noise in every run, so figures from different runs compare the
    // same work.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    // The largest positive sample: 8388607 for 24 bits, 32767 for 16.
    const double full = std::ldexp(1.0, shape.Bits - 1) - 1;
    std::string block;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / shape.Rate;
        for (unsigned c = 0; c < shape.Channels; ++c) {
            // The amplitudes and the noise add up to at most 0.4 + 0.25 + 0.15 + 0.05 = 0.85, so
            // the source itself stays below full scale. Adding c shifts the first tone's phase by
            // one radian per channel, so the channels differ.
            const double v = 0.4 * std::sin(2 * std::numbers::pi * 440 * t + c) +
                             0.25 * std::sin(2 * std::numbers::pi * 3100 * t) +
                             0.15 * std::sin(2 * std::numbers::pi * 12000 * t) + noise(random);
            // The cast keeps a negative sample in two's complement, so its low bytes are the
            // sample as WAV stores it: -1 is all ones at either width.
            testwav::PutLe(block, static_cast<std::uint64_t>(std::llround(v * full)), bytes);
        }
        // Samples go out in blocks of about 1 MB, and the last frame flushes what is left.
        if (block.size() >= (1u << 20) || i + 1 == frames) {
            // The block ends where the frames so far end, so its start is that end less its own
            // size. With 6 bytes a frame the first block fills at 174,763 frames, 1,048,578 bytes,
            // and the next one starts that far behind the header.
            if (!file.WriteAt(header.size() + (i + 1) * shape.Channels * bytes - block.size(), block.data(),
                              block.size()))
                return false;
            block.clear();
        }
    }
    return true;
}

// Converts the same file several times and prints the spread. It needs at least one round, since
// the figures below index into the results.
void Measure(const char* what, const std::string& in, const std::string& out, double seconds, int rounds)
{
    std::vector<double> wall, cpu;
    TPrepared result;
    for (int round = 0; round < rounds; ++round) {
        // Opened anew each round but outside the timed part. From the second round on, the output
        // already exists and is written over.
        TPosixFile source(in), output(out);
        const std::atomic<bool> stop{false};
        const auto start = std::chrono::steady_clock::now();
        // This clock counts the processor time of the whole process, while the steady clock also
        // counts time spent waiting.
        const std::clock_t cpuStart = std::clock();
        result = PrepareWav(source, output, stop);
        cpu.push_back(double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    // With an even number of rounds this is the upper of the two middle values: of four, the
    // third.
    const double median = wall[wall.size() / 2];
    std::printf("%s: %s, %llu frames at %u Hz, %u channels, %llu clipped\n", what,
                result.Done() ? "done" : result.Error.c_str(), static_cast<unsigned long long>(result.Frames),
                result.SampleRate, result.Channels, static_cast<unsigned long long>(result.Clipped));
    // The speed is the length of the audio over the median time: 240 s converted in 2 s prints as
    // 120 x.
    std::printf("  wall: best %.3f s, median %.3f s, worst %.3f s of %d; cpu %.3f s; %.0f x real time (median)\n",
                wall.front(), median, wall.back(), rounds, *std::min_element(cpu.begin(), cpu.end()),
                seconds / median);
}

// Large blocks are mapped on their own and counted in hblkhd, not in uordblks, so both are needed
// for the bytes in use.
std::size_t Allocated() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// What soxr holds once it runs: after the set-up and after blocks of input.
void ResamplerMemory(std::uint32_t from, std::uint32_t to)
{
    const std::size_t before = Allocated();
    std::size_t most = 0;
    {
        TResampler resampler(from, to, 2);
        most = Allocated() - before;
        std::vector<float> block(2 * 16384, 0.25f);
        // 40 pushes of 16384 frames are 655,360 in all, about 6.8 s of input at 96 kHz, so that
        // buffers which grow with use are seen at their largest.
        for (int i = 0; i < 40; ++i) {
            resampler.Push(block.data(), 16384, [](const float*, std::size_t) { return true; });
            most = std::max(most, Allocated() - before);
        }
        resampler.Finish([](const float*, std::size_t) { return true; });
        most = std::max(most, Allocated() - before);
    }
    std::printf("  %6u -> %5u Hz, stereo: %5zu KB (%zu KB of it our output buffer)\n", from, to, most / 1024,
                TResampler::kOutFrames * 2 * sizeof(float) / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_prepare DIR [rounds]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Text that is no number reads as 0 and is raised to 1, as Measure cannot do without a round.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const double seconds = 240;

    // Mask 3 sets the bits for front left and front right, the usual stereo pair.
    testwav::TShape hi;
    hi.Extensible = true, hi.Bits = 24, hi.Rate = 96000, hi.Mask = 3; // as sox writes 24 bits
    testwav::TShape cd;
    cd.Extensible = true, cd.Bits = 16, cd.Rate = 44100, cd.Mask = 3;
    if (!WriteSource(dir + "/hi96.wav", hi, seconds) || !WriteSource(dir + "/cd44.wav", cd, seconds)) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    Measure("24-bit 96 kHz stereo, 4 minutes, to 48 kHz", dir + "/hi96.wav", dir + "/out48.wav", seconds, rounds);
    Measure("16-bit 44.1 kHz extensible stereo, 4 minutes, through", dir + "/cd44.wav", dir + "/out44.wav", seconds,
            rounds);
    std::printf("libsoxr's memory, most held at once:\n");
    // Each pair gets a resampler of its own, which is gone before the next is measured.
    for (const auto& [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {96000, 48000}, {88200, 44100}, {192000, 48000}, {384000, 48000}, {352800, 44100}, {22050, 44100},
             {8000, 48000}, {22222, 48000}, {44100, 48000}, {64000, 48000}})
        ResamplerMemory(from, to);
    for (const char* name : {"/hi96.wav", "/cd44.wav", "/out48.wav", "/out44.wav"})
        unlink((dir + name).c_str());
    return 0;
}

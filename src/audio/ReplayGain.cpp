#include "ReplayGain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// Every sum, product and its order below is gain_analysis.c's: the stored
// values are truncations, and a last bit changed can move one.

namespace {

constexpr std::size_t kYuleOrder = 10;
constexpr std::size_t kButterOrder = 2;
constexpr double kWindowSeconds = 0.050;
constexpr double kStepsPerDb = 100;
constexpr double kPercentile = 0.95; // of windows quieter than the figure
constexpr std::size_t kMaxWindow = 2400; // 50 ms at 48 kHz

struct TRateFilters {
    std::uint32_t Rate;
    double Yule[2 * kYuleOrder + 1];
    double Butter[2 * kButterOrder + 1];
};

// The equal-loudness filters: b0, a1, b1, a2, b2 ... as the tool keeps them.
constexpr TRateFilters kFilters[] = {
    {48000,
     {0.03857599435200, -3.84664617118067, -0.02160367184185, 7.81501653005538, -0.00123395316851,
      -11.34170355132042, -0.00009291677959, 13.05504219327545, -0.01655260341619, -12.28759895145294,
      0.02161526843274, 9.48293806319790, -0.02074045215285, -5.87257861775999, 0.00594298065125,
      2.75465861874613, 0.00306428023191, -0.86984376593551, 0.00012025322027, 0.13919314567432,
      0.00288463683916},
     {0.98621192462708, -1.97223372919527, -1.97242384925416, 0.97261396931306, 0.98621192462708}},
    {44100,
     {0.05418656406430, -3.47845948550071, -0.02911007808948, 6.36317777566148, -0.00848709379851,
      -8.54751527471874, -0.00851165645469, 9.47693607801280, -0.00834990904936, -8.81498681370155,
      0.02245293253339, 6.85401540936998, -0.02596338512915, -4.39470996079559, 0.01624864962975,
      2.19611684890774, -0.00240879051584, -0.75104302451432, 0.00674613682247, 0.13149317958808,
      -0.00187763777362},
     {0.98500175787242, -1.96977855582618, -1.97000351574484, 0.97022847566350, 0.98500175787242}},
    {32000,
     {0.15457299681924, -2.37898834973084, -0.09331049056315, 2.84868151156327, -0.06247880153653,
      -2.64577170229825, 0.02163541888798, 2.23697657451713, -0.05588393329856, -1.67148153367602,
      0.04781476674921, 1.00595954808547, 0.00222312597743, -0.45953458054983, 0.03174092540049,
      0.16378164858596, -0.01390589421898, -0.05032077717131, 0.00651420667831, 0.02347897407020,
      -0.00881362733839},
     {0.97938932735214, -1.95835380975398, -1.95877865470428, 0.95920349965459, 0.97938932735214}},
};

const TRateFilters* FiltersFor(std::uint32_t rate)
{
    for (const TRateFilters& filters : kFilters)
        if (filters.Rate == rate)
            return &filters;
    return nullptr;
}

// in[-10] and out[-10] must be there; `out` is where this sample's output
// goes. Inlined even where the build is for size: the two channels' sums
// overlap only within one body of code.
[[gnu::always_inline]] inline double YuleAt(const double* in, const double* out, const double* k)
{
    // The tool's 1e-10 keeps the sums out of denormals; it moves the last bits too.
    return 1e-10 + in[0] * k[0] - out[-1] * k[1] + in[-1] * k[2] - out[-2] * k[3] + in[-2] * k[4] -
           out[-3] * k[5] + in[-3] * k[6] - out[-4] * k[7] + in[-4] * k[8] - out[-5] * k[9] + in[-5] * k[10] -
           out[-6] * k[11] + in[-6] * k[12] - out[-7] * k[13] + in[-7] * k[14] - out[-8] * k[15] +
           in[-8] * k[16] - out[-9] * k[17] + in[-9] * k[18] - out[-10] * k[19] + in[-10] * k[20];
}

[[gnu::always_inline]] inline double ButterAt(const double* in, const double* out, const double* k)
{
    return in[0] * k[0] - out[-1] * k[1] + in[-1] * k[2] - out[-2] * k[3] + in[-2] * k[4];
}

// Both channels through both filters in one pass: each output waits on the
// one before it through a chain of twenty sums, and the two channels' chains,
// side by side, keep the processor busy while either waits.
void FilterBoth(const double* inLeft, const double* inRight, double* stepLeft, double* stepRight, double* outLeft,
                double* outRight, std::size_t count, const double* yule, const double* butter)
{
    for (std::size_t i = 0; i < count; ++i) {
        stepLeft[i] = YuleAt(inLeft + i, stepLeft + i, yule);
        stepRight[i] = YuleAt(inRight + i, stepRight + i, yule);
        outLeft[i] = ButterAt(stepLeft + i, outLeft + i, butter);
        outRight[i] = ButterAt(stepRight + i, outRight + i, butter);
    }
}

double Square(double d) { return d * d; }

// The tool adds the odd ones one by one, then sixteen at a time.
void AddSquares(const double* p, std::size_t count, double& sum)
{
    for (std::size_t i = count % 16; i > 0; --i, ++p)
        sum += Square(*p);
    for (std::size_t i = count / 16; i > 0; --i, p += 16)
        sum += Square(p[0]) + Square(p[1]) + Square(p[2]) + Square(p[3]) + Square(p[4]) + Square(p[5]) +
               Square(p[6]) + Square(p[7]) + Square(p[8]) + Square(p[9]) + Square(p[10]) + Square(p[11]) +
               Square(p[12]) + Square(p[13]) + Square(p[14]) + Square(p[15]);
}

// The figure 95 % of the windows are quieter than, in dB; the tool's
// -24601 when there are none.
double Percentile(const std::vector<std::uint32_t>& windows)
{
    std::uint32_t count = 0;
    for (std::uint32_t n : windows)
        count += n;
    if (count == 0)
        return -24601;
    auto upper = static_cast<std::int32_t>(std::ceil(count * (1. - kPercentile)));
    std::size_t i = windows.size();
    while (i-- > 0)
        if ((upper = static_cast<std::int32_t>(static_cast<std::uint32_t>(upper) - windows[i])) <= 0)
            break;
    return static_cast<double>(i) / kStepsPerDb;
}

// As the tool's x86 build converts a double to its 16-bit field: to a 32-bit
// integer toward zero (0x80000000 when out of range), keeping the low bits.
std::uint16_t Truncated(double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return 0;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

} // namespace

TLoudness& TLoudness::operator+=(const TLoudness& title)
{
    for (std::size_t i = 0; i < Windows.size(); ++i)
        Windows[i] += title.Windows[i];
    Peak = std::max(Peak, title.Peak);
    return *this;
}

std::uint64_t TLoudness::WindowCount() const
{
    std::uint64_t count = 0;
    for (std::uint32_t n : Windows)
        count += n;
    return count;
}

bool TGainAnalysis::TakesRate(std::uint32_t sampleRate) { return FiltersFor(sampleRate) != nullptr; }

TGainAnalysis::TGainAnalysis(std::uint32_t sampleRate)
{
    const TRateFilters* filters = FiltersFor(sampleRate);
    if (!filters)
        throw std::invalid_argument("the gain analysis takes 32, 44.1 and 48 kHz");
    FYule = filters->Yule;
    FButter = filters->Butter;
    FWindow = static_cast<std::size_t>(std::ceil(sampleRate * kWindowSeconds));
    FLeftIn.assign(2 * kOrder, 0.0);
    FRightIn.assign(2 * kOrder, 0.0);
    for (std::vector<double>* buffer : {&FLeftStep, &FRightStep, &FLeftOut, &FRightOut})
        buffer->assign(kOrder + kMaxWindow, 0.0);
}

void TGainAnalysis::Add(const float* samples, std::size_t frames, unsigned channels)
{
    if (channels != 1 && channels != 2)
        throw std::invalid_argument("the gain analysis takes one or two channels");
    if (frames == 0)
        return;
    FLeft.resize(frames);
    FRight.resize(frames);
    float peak = FLoudness.Peak;
    for (std::size_t i = 0; i < frames; ++i) {
        const float left = samples[i * channels];
        const float right = samples[i * channels + channels - 1];
        // Scaled in float, as the tool does (a power of two: exact).
        FLeft[i] = left * 32768.0f;
        FRight[i] = right * 32768.0f;
        peak = std::max(peak, std::fabs(left));
        peak = std::max(peak, std::fabs(right));
    }
    FLoudness.Peak = peak;
    Filter(FLeft.data(), FRight.data(), frames);
}

void TGainAnalysis::Filter(const double* left, const double* right, std::size_t count)
{
    // This call's first samples go after the last call's last ones, so that
    // the filters reach back into them.
    const std::size_t head = std::min(count, kOrder);
    std::copy_n(left, head, FLeftIn.begin() + kOrder);
    std::copy_n(right, head, FRightIn.begin() + kOrder);

    std::size_t done = 0;
    while (done < count) {
        std::size_t part = std::min(count - done, FWindow - FFilled);
        const double *inLeft, *inRight;
        if (done < kOrder) {
            inLeft = FLeftIn.data() + kOrder + done;
            inRight = FRightIn.data() + kOrder + done;
            part = std::min(part, kOrder - done);
        } else {
            inLeft = left + done;
            inRight = right + done;
        }
        double* stepLeft = FLeftStep.data() + kOrder + FFilled;
        double* stepRight = FRightStep.data() + kOrder + FFilled;
        double* outLeft = FLeftOut.data() + kOrder + FFilled;
        double* outRight = FRightOut.data() + kOrder + FFilled;
        FilterBoth(inLeft, inRight, stepLeft, stepRight, outLeft, outRight, part, FYule, FButter);
        AddSquares(outLeft, part, FLeftSum);
        AddSquares(outRight, part, FRightSum);

        done += part;
        FFilled += part;
        if (FFilled == FWindow) {
            const double level =
                kStepsPerDb * 10. * std::log10((FLeftSum + FRightSum) / static_cast<double>(FFilled) * 0.5 + 1.e-37);
            const auto step = std::clamp(static_cast<int>(level), 0, static_cast<int>(kLoudnessSteps) - 1);
            ++FLoudness.Windows[static_cast<std::size_t>(step)];
            FLeftSum = FRightSum = 0.;
            // The window's last outputs are the next one's history.
            for (std::vector<double>* buffer : {&FLeftStep, &FRightStep, &FLeftOut, &FRightOut})
                std::copy_n(buffer->begin() + static_cast<std::ptrdiff_t>(FFilled), kOrder, buffer->begin());
            FFilled = 0;
        }
    }

    // The last inputs, for the next call.
    if (count < kOrder) {
        for (std::vector<double>* buffer : {&FLeftIn, &FRightIn})
            std::copy(buffer->begin() + static_cast<std::ptrdiff_t>(count),
                      buffer->begin() + static_cast<std::ptrdiff_t>(kOrder), buffer->begin());
        std::copy_n(left, count, FLeftIn.begin() + static_cast<std::ptrdiff_t>(kOrder - count));
        std::copy_n(right, count, FRightIn.begin() + static_cast<std::ptrdiff_t>(kOrder - count));
    } else {
        std::copy_n(left + count - kOrder, kOrder, FLeftIn.begin());
        std::copy_n(right + count - kOrder, kOrder, FRightIn.begin());
    }
}

std::uint16_t StoredGain(const TLoudness& loudness) { return Truncated(Percentile(loudness.Windows) * 256); }

std::uint16_t StoredPeak(float peak)
{
    // The tool scales in float, then takes log10 of it as a double.
    return Truncated(std::log10(static_cast<double>(peak * 32768.0f)) * 20 * 256);
}

#include "Resampler.h"

#include <soxr.h>

void TResampler::TDelete::operator()(soxr* resampler) const { soxr_delete(resampler); }

TResampler::TResampler(std::uint32_t inRate, std::uint32_t outRate, unsigned channels)
    : FChannels(channels), FOut(kOutFrames * channels)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the batch runs files side by side already.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    FSoxr.reset(soxr_create(inRate, outRate, channels, &error, &io, &quality, &runtime));
    if (error || !FSoxr) {
        FError = error ? error : "soxr_create failed";
        FSoxr.reset();
    }
}

TResampler::~TResampler() = default;

bool TResampler::Push(const float* samples, std::size_t frames, const TTake& take)
{
    return samples && Run(samples, frames, take);
}

bool TResampler::Finish(const TTake& take) { return Run(nullptr, 0, take); }

// With no samples, soxr flushes: it gives what it holds until it gives nothing.
bool TResampler::Run(const float* samples, std::size_t frames, const TTake& take)
{
    if (!FSoxr)
        return false;
    std::size_t used = 0;
    for (;;) {
        std::size_t taken = 0, made = 0;
        const soxr_error_t error = soxr_process(FSoxr.get(), samples ? samples + used * FChannels : nullptr,
                                                frames - used, &taken, FOut.data(), kOutFrames, &made);
        if (error) {
            FError = error;
            return false;
        }
        used += taken;
        if (made > 0 && !take(FOut.data(), made))
            return false;
        // A full buffer may leave more behind; otherwise the input is spent, or the flush done.
        if (made < kOutFrames && (samples ? used == frames : made == 0))
            return true;
    }
}

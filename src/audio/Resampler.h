#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct soxr;

// libsoxr at its high-quality setting (SOXR_HQ: 20 bits, linear phase),
// float32 interleaved in and out, one thread, streamed.
class TResampler {
public:
    // Takes each piece of output as it comes, in frames; false stops the work.
    using TTake = std::function<bool(const float* samples, std::size_t frames)>;

    TResampler(std::uint32_t inRate, std::uint32_t outRate, unsigned channels);
    ~TResampler();
    TResampler(const TResampler&) = delete;
    TResampler& operator=(const TResampler&) = delete;

    // soxr's reason when it could not be set up or failed since; empty while it works.
    const std::string& Error() const { return FError; }
    bool Push(const float* samples, std::size_t frames, const TTake& take);
    // The end of the input: hands on what the filter still holds.
    bool Finish(const TTake& take);

    // The output buffer's size in frames.
    static constexpr std::size_t kOutFrames = 8192;

private:
    bool Run(const float* samples, std::size_t frames, const TTake& take);

    struct TDelete {
        void operator()(soxr* resampler) const;
    };
    std::unique_ptr<soxr, TDelete> FSoxr;
    unsigned FChannels;
    std::vector<float> FOut;
    std::string FError;
};

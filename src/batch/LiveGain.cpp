#include "LiveGain.h"
#include "Trace.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a file being written is looked at again while it has not grown
// enough; the encoder's end is told at once. What the encoder wrote since
// the last look is what is left to decode once it ends.
constexpr unsigned kLookMs = 20;
// How often a wait for the analysis looks at its stop flag.
constexpr unsigned kStopLookMs = 100;

// The encoder's output through the system's reads. A source that cannot
// tell its file's size now is opened again to see more.
class TGrowingOutput final : public IGrowingSource {
public:
    TGrowingOutput(IBatchSystem& system, std::string path, TLiveGain& live)
        : FSystem(system), FPath(std::move(path)), FLive(live)
    {
    }

    std::size_t Read(std::uint64_t offset, void* buffer, std::size_t count, bool& final) override
    {
        if (!FFile || FFile->Size() < offset + count)
            Look();
        final = FLastLook;
        if (!FFile || offset >= FFile->Size())
            return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, FFile->Size() - offset));
        return FFile->ReadAt(offset, buffer, n) ? n : 0;
    }

    void WaitFor(std::uint64_t size, const std::atomic<bool>& stop) override
    {
        for (;;) {
            if (!FFile || FFile->Size() < size)
                Look();
            if ((FFile && FFile->Size() >= size) || FLastLook || stop.load())
                return;
            FLive.WaitForWriter(kLookMs);
        }
    }

private:
    // The file's size now, unless it was last looked at after the writer
    // ended: that size is the writer's last, so it is not looked at again.
    void Look()
    {
        if (FLastLook)
            return;
        const bool ended = FLive.HasWriterEnded(); // taken before the size
        if (!FFile || !FFile->Refresh()) {
            if (auto file = FSystem.OpenRead(FPath))
                FFile = std::move(file);
        }
        FLastLook = ended;
    }

    IBatchSystem& FSystem;
    std::string FPath;
    TLiveGain& FLive;
    std::unique_ptr<IByteSource> FFile;
    bool FLastLook = false;
};

} // namespace

void TLiveGain::WriterEnded() { FWriterEnded->Raise(); }

bool TLiveGain::HasWriterEnded() { return FWriterEnded->Raised(); }

void TLiveGain::WaitForWriter(unsigned ms) { FWriterEnded->Wait(ms); }

void TLiveGain::Finish(TLiveAnalysis result)
{
    {
        std::lock_guard lock(FLock);
        FResult = std::move(result);
        FDone = true;
    }
    FChanged.notify_all();
}

const TLiveAnalysis* TLiveGain::WaitDone(const std::atomic<bool>& stop)
{
    std::unique_lock lock(FLock);
    // The stop flag comes with no notice: it is looked at now and then.
    while (!FDone && !stop.load())
        FChanged.wait_for(lock, std::chrono::milliseconds(kStopLookMs));
    return FDone ? &FResult : nullptr;
}

void TLiveGain::Abandon()
{
    {
        std::lock_guard lock(FLock);
        if (FDone)
            return;
        FResult = {};
        FResult.Analysis.Refusal = "its follower ended without figures";
        FDone = true;
    }
    FChanged.notify_all();
}

namespace {

// Whatever becomes of the follower's work (done, thrown, or never run), the
// analysis waiting for it hears that it is over once the work is let go.
struct TFollowerEnd {
    std::shared_ptr<TLiveGain> Live;
    ~TFollowerEnd() { Live->Abandon(); }
};

class TStdSignal final : public ISignal {
public:
    void Raise() override
    {
        {
            std::lock_guard lock(FLock);
            FRaised = true;
        }
        FChanged.notify_all();
    }
    bool Raised() override
    {
        std::lock_guard lock(FLock);
        return FRaised;
    }
    void Wait(unsigned ms) override
    {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FRaised; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FRaised = false;
};

} // namespace

std::unique_ptr<ISignal> MakeStdSignal() { return std::make_unique<TStdSignal>(); }

std::shared_ptr<TLiveGain> StartLiveGain(IBatchSystem& system, TProcessId encoder, const std::string& output)
{
    auto live = std::make_shared<TLiveGain>(system.MakeSignal());
    system.StartFollower(encoder, [&system, end = std::make_shared<TFollowerEnd>(live), output](
                                      const std::atomic<bool>& stop) {
        TLiveGain& live = *end->Live;
        TGrowingOutput source(system, output, live);
        QV_TRACE("live %s: starts", output.c_str());
        TLiveAnalysis result = AnalyseGrowingMpc(source, stop);
        QV_TRACE("live %s: ends %s", output.c_str(), result.Analysis.Refusal.c_str());
        live.Finish(std::move(result));
    });
    return live;
}

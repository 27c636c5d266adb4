#pragma once
#include "BatchSystem.h"
#include "audio/MpcAnalysis.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// An encoder's output analysed on the pool while the encoder writes it, for
// its album's gain: the analysis keeps a buffer behind the encoder, so its
// figures are there a moment after the encoder ends, not a decode later.
class TLiveGain {
public:
    explicit TLiveGain(std::unique_ptr<ISignal> writerEnded) : FWriterEnded(std::move(writerEnded)) {}
    // Once the encoder has ended, or will not start: on the window's thread.
    void WriterEnded();
    bool HasWriterEnded();
    // On the pool: until the writer ends or `ms` have passed.
    void WaitForWriter(unsigned ms);
    void Finish(TLiveAnalysis result);
    // When the work ended, or was dropped, without a result: it refuses.
    void Abandon();
    // Until the analysis is done (null when `stop` came first).
    const TLiveAnalysis* WaitDone(const std::atomic<bool>& stop);

private:
    std::unique_ptr<ISignal> FWriterEnded; // waited for many times a second
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    TLiveAnalysis FResult;
};

// ISignal over the standard library's lock and condition.
std::unique_ptr<ISignal> MakeStdSignal();

// Follows `output`, which `encoder` has just been started to write.
std::shared_ptr<TLiveGain> StartLiveGain(IBatchSystem& system, TProcessId encoder, const std::string& output);

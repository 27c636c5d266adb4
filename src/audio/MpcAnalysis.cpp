#include "MpcAnalysis.h"
#include "EncoderFormat.h"
#include "formats/Mpc.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<MPC_SAMPLE_FORMAT, float>, "the analysis takes the float decoder's samples");

namespace {

// The library's Huffman look-up tables are globals that every frame decoded
// reads, and mpc_decoder_init (under mpc_demux_init) fills them afresh on
// every call (huff_init_lut), as it fills its CRC table on first use: setting
// them up once would not do. So a demuxer opens only while no frame is being
// decoded anywhere. This lock is the one state all analyses share, because
// the library demands it.
std::shared_mutex& DecoderTables()
{
    static std::shared_mutex tables;
    return tables;
}

// The library's reader over a byte source; its offsets are 32-bit.
struct TReader {
    IByteSource& Source;
    std::int64_t Size;
    std::int64_t Position = 0;
    mpc_reader Callbacks{};

    TReader(IByteSource& source, std::int64_t size) : Source(source), Size(size)
    {
        // The callbacks find this object through `data`: it never moves.
        Callbacks.read = &Read;
        Callbacks.seek = &Seek;
        Callbacks.tell = &Tell;
        Callbacks.get_size = &GetSize;
        Callbacks.canseek = &CanSeek;
        Callbacks.data = this;
    }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    static TReader& Of(mpc_reader* reader) { return *static_cast<TReader*>(reader->data); }

    static mpc_int32_t Read(mpc_reader* reader, void* buffer, mpc_int32_t size)
    {
        TReader& self = Of(reader);
        const std::int64_t count = std::clamp<std::int64_t>(self.Size - self.Position, 0, std::max(size, 0));
        if (count > 0 &&
            !self.Source.ReadAt(static_cast<std::uint64_t>(self.Position), buffer, static_cast<std::size_t>(count)))
            return 0;
        self.Position += count;
        return static_cast<mpc_int32_t>(count);
    }
    static mpc_bool_t Seek(mpc_reader* reader, mpc_int32_t offset)
    {
        if (offset < 0)
            return MPC_FALSE;
        Of(reader).Position = offset;
        return MPC_TRUE;
    }
    static mpc_int32_t Tell(mpc_reader* reader) { return static_cast<mpc_int32_t>(Of(reader).Position); }
    static mpc_int32_t GetSize(mpc_reader* reader) { return static_cast<mpc_int32_t>(Of(reader).Size); }
    static mpc_bool_t CanSeek(mpc_reader*) { return MPC_TRUE; }
};

struct TDemuxClose {
    void operator()(mpc_demux* demux) const { mpc_demux_exit(demux); }
};
using TDemux = std::unique_ptr<mpc_demux, TDemuxClose>;

TMpcAnalysis Refused(std::string why)
{
    TMpcAnalysis result;
    result.Refusal = std::move(why);
    return result;
}

TMpcAnalysis Stopped()
{
    TMpcAnalysis result;
    result.Stopped = true;
    return result;
}

} // namespace

TMpcAnalysis AnalyseMpc(IByteSource& source, const std::atomic<bool>& stop)
{
    if (stop.load())
        return Stopped();
    const TMpcInfo info = ReadMpc(source);
    if (info.StreamVersion == 7)
        return Refused("SV7: only an SV8 stream has a gain packet");
    if (info.StreamVersion != 8)
        return Refused("not an MPC");
    if (!info.ReplayGain.Present)
        return Refused("its stream has no gain packet");
    if (!TGainAnalysis::TakesRate(info.SampleRate))
        return Refused(RateText(info.SampleRate) + ": the gain analysis takes 32, 44.1 and 48 kHz");
    if (info.Channels != 1 && info.Channels != 2)
        return Refused("not mono or stereo");
    if (source.Size() > static_cast<std::uint64_t>(std::numeric_limits<mpc_int32_t>::max()))
        return Refused("2 GiB or more: the decoder takes less");

    TReader reader(source, static_cast<std::int64_t>(source.Size()));
    TDemux demux;
    {
        std::unique_lock tables(DecoderTables());
        demux.reset(mpc_demux_init(&reader.Callbacks));
    }
    if (!demux)
        return Refused("the decoder cannot read its stream");

    std::shared_lock tables(DecoderTables(), std::defer_lock);
    mpc_streaminfo si;
    mpc_demux_get_info(demux.get(), &si);
    // The decoder's own reading of the header, which the tool goes by.
    if (si.stream_version != 8 || si.sample_freq != info.SampleRate || si.channels != info.Channels)
        return Refused("the decoder reads its header otherwise");
    tables.lock();
    const mpc_int_t chapters = mpc_demux_chap_nb(demux.get());
    // Where the tool starts decoding, after looking for chapters.
    const mpc_status seek = mpc_demux_seek_sample(demux.get(), 0);
    tables.unlock();
    if (chapters != 0)
        return Refused("it has chapters");
    if (seek != MPC_STATUS_OK)
        return Refused("the decoder cannot find its first frame");

    TGainAnalysis analysis(si.sample_freq);
    std::vector<MPC_SAMPLE_FORMAT> samples(MPC_DECODER_BUFFER_LENGTH);
    std::uint64_t decoded = 0;
    for (;;) {
        if (stop.load())
            return Stopped();
        mpc_frame_info frame{};
        frame.buffer = samples.data();
        tables.lock();
        const mpc_status status = mpc_demux_decode(demux.get(), &frame);
        tables.unlock();
        if (status != MPC_STATUS_OK)
            return Refused("damaged: the decoder failed after " + std::to_string(decoded) + " samples");
        if (frame.bits == -1)
            break;
        analysis.Add(samples.data(), frame.samples, si.channels);
        decoded += frame.samples;
    }
    TMpcAnalysis result;
    result.Loudness = analysis.Result();
    return result;
}

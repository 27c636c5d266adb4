#include "MpcAnalysis.h"
#include "EncoderFormat.h"
#include "formats/Mpc.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <cstring>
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

// The library's reader callbacks, over `T`'s Read and GetSize; its offsets
// are 32-bit. The callbacks find the object through `data`: it never moves.
template <typename T>
struct TLibraryReader {
    std::int64_t Position = 0;
    mpc_reader Callbacks{};

    TLibraryReader()
    {
        Callbacks.read = &T::Read;
        Callbacks.seek = &Seek;
        Callbacks.tell = &Tell;
        Callbacks.get_size = &T::GetSize;
        Callbacks.canseek = &CanSeek;
        Callbacks.data = this;
    }
    TLibraryReader(const TLibraryReader&) = delete;
    TLibraryReader& operator=(const TLibraryReader&) = delete;
    static T& Of(mpc_reader* reader) { return static_cast<T&>(*static_cast<TLibraryReader*>(reader->data)); }

    static mpc_bool_t Seek(mpc_reader* reader, mpc_int32_t offset)
    {
        if (offset < 0)
            return MPC_FALSE;
        Of(reader).Position = offset;
        return MPC_TRUE;
    }
    static mpc_int32_t Tell(mpc_reader* reader) { return static_cast<mpc_int32_t>(Of(reader).Position); }
    static mpc_bool_t CanSeek(mpc_reader*) { return MPC_TRUE; }
};

// The library's reader over a byte source.
struct TReader : TLibraryReader<TReader> {
    IByteSource& Source;
    std::int64_t Size;

    TReader(IByteSource& source, std::int64_t size) : Source(source), Size(size) {}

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
    static mpc_int32_t GetSize(mpc_reader* reader) { return static_cast<mpc_int32_t>(Of(reader).Size); }
};

struct TDemuxClose {
    void operator()(mpc_demux* demux) const { mpc_demux_exit(demux); }
};
using TDemux = std::unique_ptr<mpc_demux, TDemuxClose>;

// The bytes a live analysis read, hashed by their offsets: the same bytes
// hash the same however the reads were cut. Against a rewrite, not an adversary.
class TStreamHash {
public:
    void Add(std::uint64_t offset, const unsigned char* bytes, std::size_t count)
    {
        // Eight chains, so that the multiplies do not wait on each other.
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t& lane = FLanes[(offset + i) & 7];
            lane = (lane ^ bytes[i]) * 0x100000001B3ull;
        }
    }
    std::uint64_t Value() const
    {
        std::uint64_t value = 0;
        for (const std::uint64_t lane : FLanes)
            value = (value ^ lane) * 0x9E3779B97F4A7C15ull;
        return value;
    }

private:
    std::uint64_t FLanes[8] = {0xCBF29CE484222325ull, 1, 2, 3, 4, 5, 6, 7};
};

// What one decode call may read past the demuxer's buffer: one refill.
constexpr std::uint64_t kReadAhead = 65536;
// A frame's bytes at most, as the decoder's reader takes them.
constexpr std::uint64_t kMaxFrame = 4352;
// The packets before the first audio one are a few dozen bytes.
constexpr std::uint64_t kMaxHead = 4096;

// The library's reader over a file being written: the header from the copy
// taken first, the audio from the file, in order, hashed. The analysis waits
// for bytes before each decode call, so a read here never has to.
struct TLiveReader : TLibraryReader<TLiveReader> {
    IGrowingSource& Source;
    const std::string& Head;
    std::uint64_t Next;    // the next audio byte to read
    bool Broken = false;   // read out of order, or fewer bytes than waited for
    bool Short = false;    // a read had fewer bytes: it was the end
    std::uint64_t Promised = 0; // the bytes waited for before this decode call
    TStreamHash Hash;

    TLiveReader(IGrowingSource& source, const std::string& head) : Source(source), Head(head), Next(head.size()) {}

    static mpc_int32_t Read(mpc_reader* reader, void* buffer, mpc_int32_t size)
    {
        TLiveReader& self = Of(reader);
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t want = static_cast<std::size_t>(std::max(size, 0));
        std::size_t got = 0;
        std::uint64_t at = static_cast<std::uint64_t>(self.Position);
        if (at < self.Head.size()) {
            got = std::min<std::size_t>(want, self.Head.size() - at);
            std::memcpy(out, self.Head.data() + at, got);
            at += got;
            want -= got;
        }
        // Fewer bytes than asked for were the writer's last; what comes
        // after them (a tag, say) is not its to read.
        if (want > 0 && !self.Short) {
            if (at != self.Next) {
                self.Broken = true;
            } else {
                bool final = false;
                const std::size_t read = self.Source.Read(at, out + got, want, final);
                // The library asks for a buffer's worth and takes fewer; only
                // what was waited for has to be there.
                if (read < want && final)
                    self.Short = true;
                else if (read < want && at + read < self.Promised)
                    self.Broken = true;
                self.Hash.Add(at, out + got, read);
                at += read;
                self.Next = at;
                got += read;
            }
        }
        self.Position = static_cast<std::int64_t>(at);
        return static_cast<mpc_int32_t>(got);
    }
    // Only for the bit rate the library works out, which nothing here uses.
    static mpc_int32_t GetSize(mpc_reader*) { return std::numeric_limits<mpc_int32_t>::max(); }
};

// The head of the packet at `at`, once the writer has written it; false at
// the stream's end, on a stop, or where no packet's head is.
bool WrittenPacketHead(IGrowingSource& source, std::uint64_t at, const std::atomic<bool>& stop, TMpcPacketHead& head)
{
    unsigned char bytes[kMpcPacketHeadMax];
    source.WaitFor(at + sizeof bytes, stop);
    bool final = false;
    const std::size_t got = source.Read(at, bytes, sizeof bytes, final);
    return !stop.load() && ReadMpcPacketHead(bytes, got, head);
}

// What the next decode call may read up to, once written: a frame and a
// packet's head past `next` (the library reads a frame at a time, refilling
// its buffer with whatever is there), and any packet without audio there,
// whole (one is read whole). `packet` is where a packet begins at or before
// `next`, carried from call to call.
std::uint64_t NeededAhead(IGrowingSource& source, std::uint64_t next, std::uint64_t& packet,
                          const std::atomic<bool>& stop)
{
    std::uint64_t need = next + kMaxFrame + kMpcPacketHeadMax;
    for (std::uint64_t at = packet; at < need;) {
        TMpcPacketHead head;
        if (!WrittenPacketHead(source, at, stop, head) || head.Size < head.HeadSize)
            break; // the stream's end, or what the decoder will refuse
        if (head.Key != "AP")
            need = std::max(need, at + head.Size + kMpcPacketHeadMax);
        if (head.Key == "SE")
            break;
        at += head.Size;
        if (at <= next)
            packet = at;
    }
    return need;
}

// The magic and the packets before the first audio one, once written.
bool ReadLiveHead(IGrowingSource& source, const std::atomic<bool>& stop, TLiveAnalysis& live)
{
    std::uint64_t pos = 4;
    for (;;) {
        TMpcPacketHead head;
        if (!WrittenPacketHead(source, pos, stop, head))
            return false;
        if (head.Key == "AP")
            break;
        if (head.Key == "SO") {
            live.SeekOffsetAt = pos + head.HeadSize;
            live.SeekOffsetSize = head.Size - head.HeadSize;
        }
        pos += head.Size;
        if (pos > kMaxHead)
            return false;
    }
    live.Head.resize(pos);
    bool final = false;
    return source.Read(0, live.Head.data(), live.Head.size(), final) == live.Head.size() &&
           live.Head.compare(0, 4, "MPCK") == 0;
}

// Whether the finished file holds what the live analysis read.
bool LiveHolds(IByteSource& source, const TLiveAnalysis& live)
{
    if (!live.Analysis.Done() || live.Head.empty() || source.Size() < live.End)
        return false;
    std::string head(live.Head.size(), '\0');
    if (!source.ReadAt(0, head.data(), head.size()))
        return false;
    std::string then = live.Head;
    head.replace(live.SeekOffsetAt, live.SeekOffsetSize, live.SeekOffsetSize, '\0');
    then.replace(live.SeekOffsetAt, live.SeekOffsetSize, live.SeekOffsetSize, '\0');
    if (head != then)
        return false;
    TStreamHash hash;
    std::vector<unsigned char> chunk(kReadAhead);
    for (std::uint64_t at = head.size(); at < live.End;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), live.End - at));
        if (!source.ReadAt(at, chunk.data(), count))
            return false;
        hash.Add(at, chunk.data(), count);
        at += count;
    }
    return hash.Value() == live.Hash;
}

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

// From where the demuxer stands to the stream's end, a frame per analysis
// call; `ahead` before each frame.
template <typename TAhead>
TMpcAnalysis Decode(mpc_demux* demux, const mpc_streaminfo& si, const std::atomic<bool>& stop, TAhead ahead)
{
    std::shared_lock tables(DecoderTables(), std::defer_lock);
    TGainAnalysis analysis(si.sample_freq);
    std::vector<MPC_SAMPLE_FORMAT> samples(MPC_DECODER_BUFFER_LENGTH);
    std::uint64_t decoded = 0;
    for (;;) {
        if (stop.load())
            return Stopped();
        ahead();
        mpc_frame_info frame{};
        frame.buffer = samples.data();
        tables.lock();
        const mpc_status status = mpc_demux_decode(demux, &frame);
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

// AnalyseMpc's, once the header is read.
TMpcAnalysis AnalyseStream(IByteSource& source, const TMpcInfo& info, const std::atomic<bool>& stop,
                           const TLiveAnalysis* live)
{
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

    if (live && LiveHolds(source, *live)) {
        TMpcAnalysis result = live->Analysis;
        result.Live = true;
        return result;
    }
    return Decode(demux.get(), si, stop, [] {});
}

} // namespace

TMpcAnalysis AnalyseMpc(IByteSource& source, const std::atomic<bool>& stop, const TLiveAnalysis* live)
{
    if (stop.load())
        return Stopped();
    const TMpcInfo info = ReadMpc(source);
    TMpcAnalysis result = AnalyseStream(source, info, stop, live);
    result.SampleRate = info.SampleRate;
    return result;
}

TLiveAnalysis AnalyseGrowingMpc(IGrowingSource& source, const std::atomic<bool>& stop)
{
    TLiveAnalysis live;
    live.Analysis = Refused("it could not be followed as it was written");
    if (!ReadLiveHead(source, stop, live)) {
        live.Analysis.Stopped = stop.load();
        return live;
    }
    TLiveReader reader(source, live.Head);
    reader.Promised = live.Head.size() + kReadAhead;
    source.WaitFor(reader.Promised, stop);
    TDemux demux;
    {
        std::unique_lock tables(DecoderTables());
        demux.reset(mpc_demux_init(&reader.Callbacks));
    }
    if (!demux || reader.Broken)
        return live;
    mpc_streaminfo si;
    mpc_demux_get_info(demux.get(), &si);
    // Anything else the finished file's own analysis refuses.
    if (si.stream_version != 8 || !TGainAnalysis::TakesRate(si.sample_freq) || (si.channels != 1 && si.channels != 2))
        return live;
    mpc_status seek;
    {
        std::shared_lock tables(DecoderTables());
        seek = mpc_demux_seek_sample(demux.get(), 0);
    }
    if (seek != MPC_STATUS_OK)
        return live;
    TMpcAnalysis analysis =
        Decode(demux.get(), si, stop, [&, packet = std::uint64_t{live.Head.size()}, seen = std::uint64_t{0}]() mutable {
            if (reader.Next != seen) { // what is needed moves only once the library reads
                seen = reader.Next;
                reader.Promised = std::max(reader.Promised, NeededAhead(source, seen, packet, stop));
            }
            source.WaitFor(reader.Promised, stop);
        });
    if (reader.Broken)
        return live;
    live.Analysis = std::move(analysis);
    live.End = reader.Next;
    live.Hash = reader.Hash.Value();
    return live;
}

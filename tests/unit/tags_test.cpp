/*
 * Takes tags from several audio formats to the Musepack file and back. ReadSourceTags turns the
 * bytes of a file into a list of TApeItem, WriteMpcTag and SetMpcTagItems put such a list behind a
 * Musepack stream, and ReadApeTag and ReadMpc read the outcome back for comparison. The byte
 * stream that TagLib works on is tested first and by itself, against the same edits made on a
 * std::string. The tests share no state, since bytes are loaded or built inside the test that uses
 * them. Item lists are mostly compared unsorted, so the order of the items is part of what is
 * fixed here.
 */
#include "formats/ApeTag.h"
#include "formats/Mpc.h"
#include "formats/TagStream.h"
#include "formats/Tags.h"

#include "support/FixtureFile.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Files made by tests/fixtures/make-format-fixtures.sh with Debian's own tools.
std::string Fixture(const std::string& name)
{
    return FixtureBytes(name);
}

// The source lives on this stack frame, so the tags handed back must hold their own copies of what
// was read.
TSourceTags TagsOf(TTagFormat format, const std::string& bytes)
{
    TMemorySource source(bytes);
    return ReadSourceTags(format, source);
}

// A picture item as the program writes one: its file name, a NUL, the image.
TApeItem Picture(const std::string& key, const std::string& extension, const std::string& image)
{
    // The NUL is added as a char, which appends one byte; a "\0" literal would append nothing.
    // With ".png" the value starts "Cover Art (Front).png", then the NUL, then the image bytes.
    return {key, key + extension + '\0' + image, kApeBinary};
}

// Builds the value of an item that holds several texts, parted by one NUL: {"Folk", "Jazz"} gives
// 4 + 1 + 4 = 9 bytes. An empty first value would get no NUL after it, as the test is on the
// joined text so far.
std::string List(std::initializer_list<const char*> values)
{
    std::string joined;
    for (const char* value : values)
        joined += (joined.empty() ? "" : std::string(1, '\0')) + value;
    return joined;
}

// The search goes on one byte after the last hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Occurrences(const std::string& bytes, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1))
        ++count;
    return count;
}

// A file that remembers its largest single read and write.
class TWatchedFile final : public IByteFile {
public:
    explicit TWatchedFile(std::string bytes) : Inner(std::move(bytes)) {}
    std::uint64_t Size() const override { return Inner.Size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        // Noted before the call is passed on, so a read that Inner refuses counts as well.
        LargestRead = std::max(LargestRead, count);
        return Inner.ReadAt(offset, buffer, count);
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override
    {
        LargestWrite = std::max(LargestWrite, count);
        return Inner.WriteAt(offset, data, count);
    }
    bool Truncate(std::uint64_t size) override { return Inner.Truncate(size); }

    // Public, so that a test can compare the bytes themselves after the stream has worked on them.
    TMemoryFile Inner;
    std::size_t LargestRead = 0, LargestWrite = 0;
};

// A file that says it is `size` bytes long and holds zeros; it takes no writes.
class TVastFile final : public IByteFile {
public:
    // Needs no memory for the size it claims, so a length of 2 GiB costs nothing to test.
    explicit TVastFile(std::uint64_t size) : FSize(size) {}
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        // Counted before the range check, so a count of zero proves that no read was even tried.
        ++Reads;
        // The offset is checked first, so the subtraction cannot go below zero; offset + count
        // could wrap round for large values and let a bad read through.
        if (offset > FSize || count > FSize - offset)
            return false;
        std::fill_n(static_cast<char*>(buffer), count, '\0');
        return true;
    }
    // The comma counts the attempt and then gives false. Truncate below adds to the same counter,
    // so Writes stands for both kinds of change.
    bool WriteAt(std::uint64_t, const void*, std::size_t) override { return ++Writes, false; }
    bool Truncate(std::uint64_t) override { return ++Writes, false; }

    int Reads = 0, Writes = 0;

private:
    std::uint64_t FSize;
};

// Gives bytes that show up a block moved to the wrong place. i * 7 alone would repeat every 256
// bytes; with i / 251 added the pattern repeats after 251 * 256 = 64256 bytes, which does not fit
// 64 KiB. Byte 0 is 0, for example, while byte 65536 is 261 & 0xFF = 5.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

// Makes the same edit through the stream and on a std::string, then compares the two. Growing and
// shrinking are both needed: when the file grows, the rest has to be moved from its last block
// backwards, or a block would overwrite bytes not yet moved.
TEST(TagStream, InsertAndRemoveMoveTheRestInBlocks)
{
    // Larger than a few of the stream's 64 KiB blocks, so that moves take several.
    const std::string original = Pattern(300 * 1024 + 17);
    const std::string small(100, 'a'), large(200 * 1024, 'b');
    // For an insert, count is how many old bytes the data replaces. The second case puts 204800
    // bytes in place of 10, so the rest moves 204790 bytes towards the end; the fourth puts 100 in
    // place of 150000, so it moves 149900 towards the beginning.
    struct Case { const char* what; bool insert; unsigned long start, count; std::string data; } cases[] = {
        {"insert at the beginning", true, 0, 0, small},
        {"insert in the middle, growing", true, 1000, 10, large},
        {"replace the same size", true, 5000, 100, small},
        {"replace, shrinking", true, 5000, 150000, small},
        {"replace at the end", true, static_cast<unsigned long>(original.size()) - 50, 50, large},
        {"append", true, static_cast<unsigned long>(original.size()), 0, small},
        {"remove in the middle", false, 70000, 140000, {}},
        {"remove at the beginning", false, 0, 1, {}},
        {"remove past the end", false, static_cast<unsigned long>(original.size()) - 10, 1000, {}},
        {"remove beyond the end", false, static_cast<unsigned long>(original.size()) + 5, 10, {}},
    };
    for (const Case& c : cases) {
        // A fresh file for each case, so that neither the edits nor the largest sizes carry over.
        TWatchedFile file(original);
        TTagStream stream(file);
        std::string expected = original;
        if (c.insert) {
            stream.insert(TagLib::ByteVector(c.data.data(), static_cast<unsigned int>(c.data.size())), c.start,
                          c.count);
            expected.replace(c.start, c.count, c.data);
        } else {
            stream.removeBlock(c.start, c.count);
            // std::string::erase cuts a count that is too long but throws when the start lies
            // beyond the end. The last case starts 5 bytes beyond it, and there the file must stay
            // as it is.
            if (c.start < expected.size())
                expected.erase(c.start, c.count);
        }
        EXPECT_FALSE(stream.Failed()) << c.what;
        // Compared as a bool, so a failure prints the case's name and not hundreds of kilobytes.
        EXPECT_TRUE(file.Inner.Bytes == expected) << c.what;
        EXPECT_EQ(stream.length(), static_cast<long>(expected.size())) << c.what;
        // Only what TagLib gives is written whole; the rest moves 64 KiB at a time.
        EXPECT_LE(file.LargestRead, 64u * 1024) << c.what;
        // The 200 KiB insert may be written in one piece, since TagLib already holds it in memory;
        // small data leaves the bound at one block.
        EXPECT_LE(file.LargestWrite, std::max<std::size_t>(64 * 1024, c.data.size())) << c.what;
    }
}

// The steps build on each other, as the position left by one call is where the next begins.
TEST(TagStream, ReadsSeeksAndRefusesWritesWhenReadOnly)
{
    TMemorySource source("0123456789");
    TTagStream stream(source);
    EXPECT_TRUE(stream.readOnly());
    // Three back from the end of ten bytes is 7. The read of 100 then gives the three bytes that
    // are left, and a read at the end gives an empty block; neither counts as a failure.
    stream.seek(-3, TagLib::IOStream::End);
    EXPECT_EQ(stream.tell(), 7);
    EXPECT_EQ(stream.readBlock(100), TagLib::ByteVector("789"));
    EXPECT_EQ(stream.readBlock(1), TagLib::ByteVector());
    stream.seek(-20, TagLib::IOStream::Current); // before the beginning: it stays
    EXPECT_EQ(stream.tell(), 10);
    stream.seek(2);
    // Relative to the 2 set just before, so the read starts at 5.
    stream.seek(3, TagLib::IOStream::Current);
    EXPECT_EQ(stream.readBlock(2), TagLib::ByteVector("56"));
    // Has to be asked before the writes below, which set the failure.
    EXPECT_FALSE(stream.Failed());

    stream.writeBlock("x");
    stream.insert("x", 0, 0);
    stream.removeBlock(0, 1);
    stream.truncate(2);
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.length(), 10);
    // The stream can still be read after a refused write, and its ten bytes are unchanged.
    stream.seek(0);
    EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector("0123456789"));

    TMemoryFile file("abc");
    TTagStream writable(file);
    EXPECT_FALSE(writable.readOnly());
    writable.seek(5);
    writable.writeBlock("z"); // past the end, as a file grows
    // Bytes 3 and 4, between the old end and the write at 5, become zeros. The length 6 is given
    // because the literal would otherwise end at its first NUL.
    EXPECT_EQ(file.Bytes, std::string("abc\0\0z", 6));
    writable.truncate(1);
    EXPECT_EQ(file.Bytes, "a");
    EXPECT_FALSE(writable.Failed());
}

TEST(Tags, FlacCommentsAndPictures)
{
    const TSourceTags tags = TagsOf(TTagFormat::Flac, Fixture("covers.flac"));
    // The two artists become one item with a NUL between them, not two items with the same key.
    const std::vector<TApeItem> expected = {
        {"Album", "Ålbum", kApeText},
        {"Album Artist", "Vårt Band", kApeText},
        {"Artist", List({"Åsa Öberg", "Björk"}), kApeText},
        {"Composer", "Carl Nielsen", kApeText},
        {"Year", "2024", kApeText},
        {"Comment", "Ett försök", kApeText},
        {"Disc", "1/2", kApeText},
        {"Genre", "Jazz", kApeText},
        {"MOOD", "lugn", kApeText},
        {"Title", "Cövers", kApeText},
        {"Track", "3/12", kApeText},
        Picture("Cover Art (Front)", ".png", Fixture("front.png")),
        Picture("Cover Art (Back)", ".jpg", Fixture("back.jpg")),
        // Its MIME type says nothing: its first bytes say BMP.
        Picture("Cover Art (Other)", ".bmp", Fixture("other.bmp")),
    };
    EXPECT_EQ(tags.Items, expected);
    // The front cover stands once in the list above, and the note is the one trace of the picture
    // that was dropped.
    EXPECT_EQ(tags.Notes, std::vector<std::string>{"a second picture of one type (Cover Art (Front)) was left out"});
    EXPECT_EQ(tags.ChannelMask, 3u);
    EXPECT_FALSE(tags.TooLarge);

    // A file without tags is no damaged file: it gives no items and no notes.
    const TSourceTags plain = TagsOf(TTagFormat::Flac, Fixture("pcm16.flac"));
    EXPECT_TRUE(plain.Items.empty());
    EXPECT_TRUE(plain.Notes.empty());
    EXPECT_FALSE(plain.ChannelMask);
}

TEST(Tags, ApeItemsAsTheyStand)
{
    const std::vector<TApeItem> cover = {
        {"Artist", "Åsa Öberg", kApeText},
        // wavpack names a binary item's value after its key and the file's ending.
        Picture("Cover Art (Front)", ".jpg", Fixture("back.jpg")),
        {"Title", "Wåve", kApeText},
    };
    EXPECT_EQ(TagsOf(TTagFormat::WavPack, Fixture("cover.wv")).Items, cover);
    // The lyrics are 102400 bytes long, so a long value must come through whole.
    const std::vector<TApeItem> big = {
        {"Comment", "--say \"hi\"", kApeText},
        {"Lyrics", std::string(100 * 1024, 'x'), kApeText},
    };
    EXPECT_EQ(TagsOf(TTagFormat::WavPack, Fixture("big-tag.wv")).Items, big);

    // No Debian tool writes Monkey's Audio: TagLib reads its tag at the end alone.
    const std::vector<TApeItem> flagged = {
        {"Cover Art (Back)", std::string("b.png\0\x89PNG", 10), kApeBinary | kApeReadOnly},
        {"File", "http://example.org/a.ape", kApeLink},
        {"Genre", List({"Folk", "Jazz"}), kApeText},
        {"Title", "Ñame", kApeText | kApeReadOnly},
    };
    const TSourceTags ape = TagsOf(TTagFormat::MonkeysAudio, "MAC " + std::string(60, '\0') + fixtures::ApeTag(flagged));
    // The flags are compared too: the read-only bit has to come back together with the kind of the
    // item, as in kApeBinary | kApeReadOnly.
    EXPECT_EQ(ape.Items, flagged);
    EXPECT_TRUE(ape.Notes.empty());
}

TEST(Tags, WavInfoAndId3Chunks)
{
    const TSourceTags info = TagsOf(TTagFormat::Wav, Fixture("info.wav"));
    const std::vector<TApeItem> infoItems = {
        {"Artist", "Åsa Öberg", kApeText},
        {"Comment", "från INFO", kApeText}, // Latin-1 in the chunk
        {"Year", "2023", kApeText},
        {"Genre", "Folk", kApeText},
        {"Title", "Ïnfo Title", kApeText},
        {"Album", "Ålbum", kApeText},
        {"Track", "4", kApeText},
        {"ENCODING", "sox", kApeText},
    };
    EXPECT_EQ(info.Items, infoItems);
    EXPECT_TRUE(info.Notes.empty());

    // ID3v2 wins on the same key; INFO's year, album and software stay.
    const TSourceTags both = TagsOf(TTagFormat::Wav, Fixture("both.wav"));
    // The first eight keys stand in the same order as in info.wav, with the ID3v2 values put in
    // their places. The four items that ID3v2 adds, from Disc on, follow at the end.
    const std::vector<TApeItem> bothItems = {
        {"Artist", List({"Åsa Öberg", "Björk"}), kApeText},
        {"Comment", "från ID3", kApeText},
        {"Year", "2023", kApeText},
        {"Genre", "Jazz", kApeText},
        {"Title", "Tītle from ID3", kApeText},
        {"Album", "Ålbum", kApeText},
        {"Track", "3/12", kApeText},
        {"ENCODING", "sox", kApeText},
        {"Disc", "1/2", kApeText},
        {"MOOD", "calm", kApeText},
        Picture("Cover Art (Front)", ".png", Fixture("front.png")),
        Picture("Cover Art (Artist)", ".jpg", Fixture("back.jpg")),
    };
    EXPECT_EQ(both.Items, bothItems);
    EXPECT_TRUE(both.Notes.empty());

    EXPECT_TRUE(TagsOf(TTagFormat::Wav, Fixture("pcm16.wav")).Items.empty());
}

// Damages one spot in each of three good files. What can still be read must be kept, and exactly
// one note must say what was wrong.
TEST(Tags, DamagedTagsAreNotedAndNothingFails)
{
    const std::string wv = Fixture("cover.wv"), flac = Fixture("covers.flac"), wav = Fixture("both.wav");
    // An APEv2 footer is 32 bytes long and has its item count at byte 16, low byte first, so the
    // count begins 16 bytes before the end of the file. The tag holds three items and now claims
    // five.
    std::string countLies = wv;
    countLies[wv.size() - 16] = 5; // the footer's item count
    std::string blockOverruns = flac;
    // 42 is the 4 bytes of "fLaC", a 4-byte block header and the 34 bytes of STREAMINFO. After the
    // block's type byte come three length bytes, high byte first, so 0x7F here claims at least
    // 0x7F0000 = 8323072 bytes.
    blockOverruns[42 + 1] = '\x7F'; // the block after STREAMINFO claims 8 MB
    std::string id3Zeroed = wav;
    // The 8 skips the chunk's name and its 4-byte size, so the ten zeros fall on the ID3v2 header
    // and the WAV chunks around it stay whole.
    const std::size_t id3 = wav.find("id3 ") + 8;
    std::fill_n(id3Zeroed.begin() + static_cast<long>(id3), 10, '\0');
    // The wrong count costs no item, the broken FLAC block costs the whole list, and the WAV file
    // keeps the eight items of its INFO chunk.
    struct Case { const char* what; TTagFormat format; std::string bytes; std::size_t items; const char* note; } cases[] = {
        {"APEv2 item count", TTagFormat::WavPack, countLies, 3,
         "its APEv2 tag is damaged: 3 of its 5 items could be read"},
        {"FLAC block length", TTagFormat::Flac, blockOverruns, 0, "its FLAC metadata could not be read"},
        {"ID3v2 header", TTagFormat::Wav, id3Zeroed, 8, "its ID3v2 chunk could not be read"},
    };
    for (const Case& c : cases) {
        const TSourceTags tags = TagsOf(c.format, c.bytes);
        EXPECT_EQ(tags.Items.size(), c.items) << c.what;
        EXPECT_EQ(tags.Notes, std::vector<std::string>{c.note}) << c.what;
    }
}

TEST(Tags, SourcesOver2GiBAreNotRead)
{
    // One byte over is the smallest size that is refused; the limit itself is tried at the end.
    TVastFile vast(kMaxTagLibBytes + 1);
    const TSourceTags tags = ReadSourceTags(TTagFormat::Flac, vast);
    EXPECT_TRUE(tags.TooLarge);
    EXPECT_TRUE(tags.Items.empty());
    EXPECT_EQ(tags.Notes, std::vector<std::string>{"it is over 2 GiB, so its tags were not read"});
    // The size alone must decide, before a byte is read.
    EXPECT_EQ(vast.Reads, 0);
    const TTagWrite write = WriteMpcTag(vast, {{"Title", "t", kApeText}});
    EXPECT_TRUE(write.TooLarge);
    EXPECT_FALSE(write.Written);
    // Covers reading and writing calls alike: a file this large is not even tried.
    EXPECT_EQ(vast.Reads + vast.Writes, 0);

    // Just under the limit it is read: TagLib finds no WAV in the zeros.
    TVastFile under(kMaxTagLibBytes);
    EXPECT_FALSE(ReadSourceTags(TTagFormat::Wav, under).TooLarge);
    EXPECT_GT(under.Reads, 0);
}

TEST(Tags, NamesAndNumbers)
{
    // Numbers above 20 have no name of their own and fall back to the key of type 0.
    struct Key { unsigned type; const char* key; } keys[] = {
        {0, "Cover Art (Other)"}, {1, "Cover Art (Png Icon)"}, {2, "Cover Art (Icon)"},
        {3, "Cover Art (Front)"}, {4, "Cover Art (Back)"}, {17, "Cover Art (Fish)"},
        {20, "Cover Art (Publisher Logotype)"}, {21, "Cover Art (Other)"}, {255, "Cover Art (Other)"},
    };
    for (const Key& k : keys)
        EXPECT_EQ(PictureKey(k.type), k.key) << k.type;

    // The whole text must be a number of at most 32 bits: 4294967295 is the last that fits, and
    // one more gives no value where a plain cast would wrap to 0. Hex needs its prefix, so "3F" is
    // refused while "51" is decimal. A leading space or a minus sign, which strtoul would accept,
    // is refused too.
    struct Mask { const char* text; std::optional<std::uint32_t> value; } masks[] = {
        {"0x003F", 0x3F}, {"0X3f", 0x3F}, {"51", 51}, {"0xFFFFFFFF", 0xFFFFFFFFu}, {"4294967295", 0xFFFFFFFFu},
        {"0x100000000", std::nullopt}, {"4294967296", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt},
        {"3F", std::nullopt}, {" 3", std::nullopt}, {"-1", std::nullopt},
    };
    for (const Mask& m : masks)
        EXPECT_EQ(ChannelMaskValue(m.text), m.value) << m.text;
}

TEST(Tags, WritingOntoTheEncodersMpc)
{
    const std::vector<TApeItem> source = TagsOf(TTagFormat::Flac, Fixture("covers.flac")).Items;
    // An ID3v1 tag is 128 bytes long: 3 for "TAG" and 125 more.
    const std::string id3v1 = "TAG" + std::string(125, '\0');
    // encoders lists what the file's own tag holds before the write, and id3v1 says whether the
    // last 128 bytes are an ID3v1 tag.
    struct Case { const char* what; std::string mpc; std::vector<TApeItem> encoders; bool id3v1; } cases[] = {
        {"no tag of its own", Fixture("tone.mpc"), {}, false},
        {"the encoder's tag", Fixture("tagged.mpc"),
         {{"Title", "Say \"hi\"", kApeText}, {"Artist", "Åsa Öberg", kApeText}, {"Comment", "--not an option", kApeText}},
         false},
        {"the encoder's tag and ID3v1", Fixture("tagged.mpc") + id3v1,
         {{"Title", "Say \"hi\"", kApeText}, {"Artist", "Åsa Öberg", kApeText}, {"Comment", "--not an option", kApeText}},
         true},
    };
    for (const Case& c : cases) {
        TMemorySource original(c.mpc);
        // Read from a copy of its own, because the write below changes the file. TagOffset then
        // tells where the stream ends and the tag has to begin.
        const TMpcInfo before = ReadMpc(original);
        ASSERT_TRUE(before.Complete) << c.what;
        TMemoryFile file(c.mpc);
        const TTagWrite write = WriteMpcTag(file, source);
        EXPECT_TRUE(write.Written) << c.what;
        EXPECT_TRUE(write.LeftOut.empty()) << c.what;

        const TMpcInfo after = ReadMpc(file);
        EXPECT_TRUE(after.Complete) << c.what;
        EXPECT_EQ(after.Samples, before.Samples) << c.what;
        // The audio in front of the tag must come through byte for byte.
        EXPECT_EQ(file.Bytes.substr(0, before.TagOffset), c.mpc.substr(0, before.TagOffset)) << c.what;
        // An old tag left in place would add its own marks to these two.
        EXPECT_EQ(Occurrences(file.Bytes, "APETAGEX"), 2u) << c.what; // one header, one footer
        // The size is tested first, as size() - 128 would wrap round for a shorter file. An ID3v1
        // tag must still be the last thing in the file, behind the new APEv2 tag.
        EXPECT_EQ(file.Bytes.size() >= 128 && file.Bytes.compare(file.Bytes.size() - 128, 3, "TAG") == 0, c.id3v1)
            << c.what;

        const TApeTag tag = ReadApeTag(file, file.Size());
        ASSERT_TRUE(tag.Valid) << c.what;
        EXPECT_EQ(tag.Offset, before.TagOffset) << c.what;
        // Uses the program's own merge, so what is checked is that its result reaches the file,
        // not which side wins a key.
        std::vector<TApeItem> expected = MergeApeItems(source, c.encoders);
        std::vector<TApeItem> written = tag.Items;
        // Both lists are sorted, so the order in the file does not matter here. std::sort may swap
        // equal keys, so this relies on a key standing once in a list.
        const auto byKey = [](const TApeItem& a, const TApeItem& b) { return a.Key < b.Key; };
        std::sort(expected.begin(), expected.end(), byKey);
        std::sort(written.begin(), written.end(), byKey);
        EXPECT_EQ(written, expected) << c.what;

        // Again, as a second run would: the same file.
        const std::string once = file.Bytes;
        EXPECT_TRUE(WriteMpcTag(file, source).Written) << c.what;
        EXPECT_TRUE(file.Bytes == once) << c.what;
    }
}

TEST(Tags, ItemsThatWinOverTheTag)
{
    TMemoryFile file(Fixture("tagged.mpc"));
    // Puts in a gain with its key in lower case and a picture, so that the next call meets an item
    // to replace and others to keep.
    ASSERT_TRUE(WriteMpcTag(file, {{"replaygain_track_gain", "-3.00 dB", kApeText},
                                   Picture("Cover Art (Front)", ".png", Fixture("front.png"))})
                    .Written);
    const std::vector<TApeItem> gains = {{"REPLAYGAIN_TRACK_GAIN", "+1.50 dB", kApeText},
                                         {"REPLAYGAIN_TRACK_PEAK", "0.500000", kApeText}};
    // Keys are matched without regard to case: the old "-3.00 dB" goes and the new spelling of the
    // key stays, so the tag does not end up with two gains.
    const TTagWrite write = SetMpcTagItems(file, gains);
    EXPECT_TRUE(write.Written);
    EXPECT_TRUE(ReadMpc(file).Complete);
    const TApeTag tag = ReadApeTag(file, file.Size());
    ASSERT_TRUE(tag.Valid);
    const std::vector<TApeItem> expected = {
        {"Artist", "Åsa Öberg", kApeText},
        {"Comment", "--not an option", kApeText},
        Picture("Cover Art (Front)", ".png", Fixture("front.png")),
        {"REPLAYGAIN_TRACK_GAIN", "+1.50 dB", kApeText},
        {"REPLAYGAIN_TRACK_PEAK", "0.500000", kApeText},
        {"Title", "Say \"hi\"", kApeText},
    };
    // Not sorted first, so this also fixes the order in the file, which is alphabetical by key
    // here.
    EXPECT_EQ(tag.Items, expected);
}

TEST(Tags, WhatIsNotWritten)
{
    // A stream that is not whole: TagLib could take its end for a tag's place.
    const std::string tone = Fixture("tone.mpc");
    // With its last 100 bytes gone the stream is no longer complete.
    TMemoryFile cut(tone.substr(0, tone.size() - 100));
    const std::string cutBytes = cut.Bytes;
    EXPECT_FALSE(WriteMpcTag(cut, {{"Title", "t", kApeText}}).Written);
    // A refusal must leave the file untouched, not half written.
    EXPECT_TRUE(cut.Bytes == cutBytes);

    // An empty text item: TagLib would count it in the footer but write nothing of it.
    TMemoryFile empty(Fixture("tagged.mpc"));
    EXPECT_TRUE(WriteMpcTag(empty, {{"Album", "", kApeText}, {"Genre", "g", kApeText}}).Written);
    const TApeTag emptyTag = ReadApeTag(empty, empty.Size());
    EXPECT_TRUE(emptyTag.Valid);
    // The encoder's three items and Genre. Album is dropped without making the write fail.
    EXPECT_EQ(emptyTag.Items.size(), 4u);

    // A picture that would make the tag larger than a reader takes is left out.
    TMemoryFile file(Fixture("tagged.mpc"));
    // 17 << 20 is 17825792 bytes of picture. It is named in LeftOut while the rest is still
    // written.
    const TTagWrite write =
        WriteMpcTag(file, {{"Album", "a", kApeText}, Picture("Cover Art (Front)", ".jpg", std::string(17 << 20, 'j'))});
    EXPECT_TRUE(write.Written);
    EXPECT_EQ(write.LeftOut, std::vector<std::string>{"Cover Art (Front)"});
    const TApeTag tag = ReadApeTag(file, file.Size());
    ASSERT_TRUE(tag.Valid);
    // The encoder's three items and Album.
    EXPECT_EQ(tag.Items.size(), 4u);
    EXPECT_TRUE(ReadMpc(file).Complete);
}

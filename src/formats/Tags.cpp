/*
 * Turns the tags of FLAC, WavPack, Monkey's Audio and WAV sources into one list of APEv2 items,
 * and merges such a list into the tag of an MPC. A read wraps the source in a TTagStream, lets
 * TagLib parse it and converts the result; trouble on the way becomes a note and does not end the
 * read. A write checks the MPC, merges with the items already there, trims to a size limit, saves
 * and checks the MPC again. TagLib's stream calls cannot report an error, so the code asks the
 * stream's Failed() once TagLib has worked on it.
 */
#include "Tags.h"
#include "Bytes.h"
#include "Mpc.h"
#include "TagStream.h"

#include <apefile.h>
#include <apefooter.h>
#include <apeitem.h>
#include <apetag.h>
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2framefactory.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mpcfile.h>
#include <tpropertymap.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

// Matched without case in ReadFlacTags, which takes this field out of the items and parses it into
// TSourceTags::ChannelMask.
constexpr const char* kChannelMaskField = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

// The keys players read pictures by, in ID3v2's order of types: lofty's
// APE_PICTURE_TYPES (docs.rs), where 1 is the 32x32 PNG icon and 2 any other.
constexpr const char* kPictureKeys[] = {
    "Cover Art (Other)",
    "Cover Art (Png Icon)",
    "Cover Art (Icon)",
    "Cover Art (Front)",
    "Cover Art (Back)",
    "Cover Art (Leaflet)",
    "Cover Art (Media)",
    "Cover Art (Lead Artist)",
    "Cover Art (Artist)",
    "Cover Art (Conductor)",
    "Cover Art (Band)",
    "Cover Art (Composer)",
    "Cover Art (Lyricist)",
    "Cover Art (Recording Location)",
    "Cover Art (During Recording)",
    "Cover Art (During Performance)",
    "Cover Art (Video Capture)",
    "Cover Art (Fish)",
    "Cover Art (Illustration)",
    "Cover Art (Band Logotype)",
    "Cover Art (Publisher Logotype)",
};

// A WAV's INFO fields by TagLib's property names, as TagLib 2 maps them
// (1.13 has no map of its own), and ITRK, which some tools write for IPRT.
struct TInfoField { const char* Id; const char* Property; };
// Ids are matched exactly, and a field whose id has no row here is dropped. Two ids may share a
// property: a file with both IPRT and ITRK yields two TRACKNUMBER fields.
constexpr TInfoField kInfoFields[] = {
    {"IPRD", "ALBUM"},        {"IENG", "ARRANGER"},     {"IART", "ARTIST"},         {"IBSU", "ARTISTWEBPAGE"},
    {"IBPM", "BPM"},          {"ICMT", "COMMENT"},      {"IMUS", "COMPOSER"},       {"ICOP", "COPYRIGHT"},
    {"ICRD", "DATE"},         {"PRT1", "DISCSUBTITLE"}, {"ITCH", "ENCODEDBY"},      {"ISFT", "ENCODING"},
    {"IDIT", "ENCODINGTIME"}, {"IGNR", "GENRE"},        {"ISRC", "ISRC"},           {"IPUB", "LABEL"},
    {"ILNG", "LANGUAGE"},     {"IWRI", "LYRICIST"},     {"IMED", "MEDIA"},          {"ISTR", "PERFORMER"},
    {"ICNT", "RELEASECOUNTRY"}, {"IEDT", "REMIXER"},    {"INAM", "TITLE"},          {"IPRT", "TRACKNUMBER"},
    {"ITRK", "TRACKNUMBER"},
};

// ASCII letters only and independent of the locale, so the bytes of a multi-byte UTF-8 character
// pass through unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b)
{
    // Must come first: the loop below indexes b by the length of a.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

// The length is passed along, so zero bytes inside binary data survive.
std::string Bytes(const TagLib::ByteVector& bytes) { return std::string(bytes.data(), bytes.size()); }

bool ValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the sequence length, and 0 marks a byte that cannot lead. For C3 A9,
        // C3 >> 5 is 6, so two bytes are expected, and A9 >> 6 is 2, a proper continuation. A
        // Latin-1 E9 at the end of a text asks for three bytes and fails the length check, so that
        // text is read as Latin-1.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The remaining length is checked here so that bytes[i + k] below stays inside the text.
        if (length == 0 || bytes.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

// INFO text has no declared encoding: UTF-8 where it is valid, else the
// Latin-1 of older Windows tools (TagLib's own handler takes UTF-8 only,
// and loses what does not decode).
class TInfoText final : public TagLib::RIFF::Info::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override
    {
        std::string text = Bytes(data);
        // The text ends at the first zero byte, which cuts terminator and padding. Without one,
        // find gives npos and substr keeps everything.
        text = text.substr(0, text.find('\0'));
        return TagLib::String(text, ValidUtf8(text) ? TagLib::String::UTF8 : TagLib::String::Latin1);
    }
};

// TagLib keeps the INFO handler in one process-wide pointer: it is set once,
// to a handler that never changes, before any WAV is read.
void UseInfoText()
{
    // Static because TagLib keeps the bare pointer: the handler has to outlive every later read.
    // call_once makes other threads wait until the pointer is set.
    static const TInfoText handler;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::RIFF::Info::Tag::setStringHandler(&handler); });
}

std::string Count(std::size_t n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The kind goes into the flag bits just above the lowest: TagLib numbers text 0, binary 1 and
// locator 2, so a binary item gets 1 << 1 = 2. TagLibItem undoes this.
TApeItem ItemOf(const TagLib::APE::Item& item)
{
    TApeItem ours;
    ours.Key = Utf8(item.key());
    ours.Flags = (item.isReadOnly() ? kApeReadOnly : 0) | (static_cast<std::uint32_t>(item.type()) << 1);
    if (item.type() == TagLib::APE::Item::Text) {
        // A flag and not a test for an empty Value, since the first value may itself be empty: ""
        // and "a" must become a zero byte followed by "a", or the split in TagLibItem would lose a
        // value.
        bool first = true;
        for (const TagLib::String& value : item.values()) {
            if (!first)
                ours.Value += '\0';
            ours.Value += Utf8(value);
            first = false;
        }
    } else {
        ours.Value = Bytes(item.binaryData());
    }
    return ours;
}

TagLib::APE::Item TagLibItem(const TApeItem& ours)
{
    const TagLib::String key(ours.Key, TagLib::String::Latin1);
    TagLib::APE::Item item;
    if ((ours.Flags & kApeKindMask) == kApeText) {
        TagLib::StringList values;
        // Splits at zero bytes. For "A\0B", end is 1 and gives "A", then begin is 2, find gives
        // npos, min makes that 3 and gives "B". An empty Value yields one empty string, not an
        // empty list.
        for (std::size_t begin = 0;;) {
            const std::size_t end = std::min(ours.Value.find('\0', begin), ours.Value.size());
            values.append(TagLib::String(ours.Value.substr(begin, end - begin), TagLib::String::UTF8));
            if (end == ours.Value.size())
                break;
            begin = end + 1;
        }
        item = TagLib::APE::Item(key, values);
    } else {
        item = TagLib::APE::Item(key, TagLib::ByteVector(ours.Value.data(), static_cast<unsigned int>(ours.Value.size())),
                                 true);
        // The constructor above marks the item as binary; setting the kind afterwards is what
        // keeps a link a link.
        item.setType(static_cast<TagLib::APE::Item::ItemTypes>((ours.Flags & kApeKindMask) >> 1));
    }
    item.setReadOnly(ours.Flags & kApeReadOnly);
    return item;
}

// By its MIME type, else by its first bytes; none when neither tells.
std::string ImageExtension(std::string_view mime, std::string_view image)
{
    struct TKind { const char* Mime; const char* Extension; };
    static constexpr TKind kKinds[] = {
        {"image/jpeg", ".jpg"}, {"image/jpg", ".jpg"},   {"image/png", ".png"},      {"image/gif", ".gif"},
        {"image/bmp", ".bmp"},  {"image/x-bmp", ".bmp"}, {"image/x-ms-bmp", ".bmp"},
    };
    for (const TKind& kind : kKinds)
        if (SameText(mime, kind.Mime))
            return kind.Extension;
    // substr stops at the image's end, so an image shorter than the signature compares unequal and
    // is not read past.
    const auto starts = [&](std::string_view magic) { return image.substr(0, magic.size()) == magic; };
    if (starts("\xFF\xD8\xFF"))
        return ".jpg";
    if (starts("\x89PNG\r\n\x1A\n"))
        return ".png";
    if (starts("GIF87a") || starts("GIF89a"))
        return ".gif";
    // Two bytes are a weak signature, so this test comes after the longer ones.
    if (starts("BM"))
        return ".bmp";
    // The caller appends this to the item's file name, which then has no extension.
    return {};
}

// One binary item a picture type; a second picture of a type is left out
// (an APEv2 key is unique, and the first is the one players show).
void AddPicture(TSourceTags& tags, unsigned type, const std::string& mime, std::string image)
{
    const std::string key = PictureKey(type);
    if (image.empty())
        return;
    // In ID3v2 and FLAC this MIME type says that the picture data is a URL and not an image.
    if (mime == "-->") {
        tags.Notes.push_back("a picture given only as a link (" + key + ") was left out");
        return;
    }
    // Types above 20 share the key of type 0, so two pictures of different types can meet here as
    // well.
    for (const TApeItem& item : tags.Items)
        if (SameText(item.Key, key)) {
            tags.Notes.push_back("a second picture of one type (" + key + ") was left out");
            return;
        }
    const std::string name = key + ImageExtension(mime, image);
    // An APEv2 cover holds a file name, a zero byte and then the image: "Cover Art (Front).jpg",
    // 0, JPEG bytes. Readers look for that first zero byte to find where the image starts.
    tags.Items.push_back({key, name + '\0' + image, kApeBinary});
}

// One pair per value, so a property with two values gives two pairs of the same name, as Vorbis
// comments do and ApeItemsFromVorbis takes them.
TFields FieldsOf(const TagLib::PropertyMap& properties)
{
    TFields fields;
    for (const auto& [name, values] : properties)
        for (const TagLib::String& value : values)
            fields.emplace_back(Utf8(name), Utf8(value));
    return fields;
}

void ReadFlacTags(IByteSource& source, TSourceTags& tags)
{
    // Declared before the file, which works through it, so that it is destroyed after it. The last
    // argument of the file's constructor, false, skips the audio properties, which are not needed
    // for tags.
    TTagStream stream(source);
    TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid()) {
        tags.Notes.push_back("its FLAC metadata could not be read");
        return;
    }
    if (file.hasXiphComment()) {
        TFields fields;
        for (const auto& [name, values] : file.xiphComment()->fieldListMap()) {
            const std::string field = Utf8(name);
            if (SameText(field, kChannelMaskField)) {
                // An empty list gives an empty text, which ChannelMaskValue refuses, so it ends in
                // the note. Of several values the first counts.
                const std::string text = values.isEmpty() ? std::string() : Utf8(values.front());
                tags.ChannelMask = ChannelMaskValue(text);
                if (!tags.ChannelMask)
                    tags.Notes.push_back("its channel mask \"" + text + "\" could not be read");
                // The field is kept out of the items even when its value could not be parsed.
                continue;
            }
            for (const TagLib::String& value : values)
                fields.emplace_back(field, Utf8(value));
        }
        // This replaces the whole list, so it has to run before the pictures are added.
        tags.Items = ApeItemsFromVorbis(fields);
    }
    for (const TagLib::FLAC::Picture* picture : file.pictureList())
        AddPicture(tags, static_cast<unsigned>(picture->type()), Utf8(picture->mimeType()), Bytes(picture->data()));
    if (stream.Failed())
        tags.Notes.push_back("its FLAC metadata could not all be read");
}

// A WavPack's or Monkey's Audio file's items as they are: text, binary and links.
template <class TFile>
void ReadApeItems(IByteSource& source, TSourceTags& tags)
{
    TTagStream stream(source);
    TFile file(&stream, false);
    // A file without a tag is an ordinary case and leaves no note.
    if (!file.isValid() || !file.hasAPETag())
        return;
    const TagLib::APE::Tag& tag = *file.APETag();
    // TagLib keys this map by the upper-case key, hence the key order of the items; ItemOf takes
    // the key as the file spells it.
    for (const auto& [upper, item] : tag.itemListMap()) {
        TApeItem ours = ItemOf(item);
        if (ValidApeKey(ours.Key))
            tags.Items.push_back(std::move(ours));
    }
    // TagLib stops at a damaged item and says nothing: the footer's count tells.
    const std::size_t count = tag.footer()->itemCount();
    // Items refused by ValidApeKey count as missing too. With 5 in the footer and 4 kept, the note
    // says "4 of its 5 items". The comparison relies on tags.Items being empty when this function
    // starts.
    if (tags.Items.size() < count || stream.Failed())
        tags.Notes.push_back("its APEv2 tag is damaged: " + std::to_string(tags.Items.size()) + " of its " +
                             Count(count, "item") + " could be read");
}

void ReadWavTags(IByteSource& source, TSourceTags& tags)
{
    // Has to precede the construction of the file below, which parses the INFO chunk.
    UseInfoText();
    TTagStream stream(source);
    TagLib::RIFF::WAV::File file(&stream, false);
    if (!file.isValid()) {
        tags.Notes.push_back("its chunks could not be read for tags");
        return;
    }
    std::vector<TApeItem> info, id3;
    if (file.hasInfoTag()) {
        TFields fields;
        for (const auto& [id, text] : file.InfoTag()->fieldListMap())
            for (const TInfoField& known : kInfoFields)
                if (Bytes(id) == known.Id)
                    fields.emplace_back(known.Property, Utf8(text));
        info = ApeItemsFromVorbis(fields);
    }
    // Pictures are collected apart because the merge below assigns tags.Items and would overwrite
    // them.
    TSourceTags pictures;
    if (file.hasID3v2Tag()) {
        const TagLib::ID3v2::Tag& tag = *file.ID3v2Tag();
        const unsigned version = tag.header()->majorVersion();
        // ID3v2.2 to 2.4 are accepted; an empty tag or another major version gives a note, and the
        // INFO items are then used alone.
        if (tag.header()->tagSize() == 0 || version < 2 || version > 4) {
            tags.Notes.push_back("its ID3v2 chunk could not be read");
        } else {
            id3 = ApeItemsFromVorbis(FieldsOf(tag.properties()));
            // A frame listed under this id may be of another class, in which case the cast gives
            // null and it is passed over.
            for (const TagLib::ID3v2::Frame* frame : tag.frameList("APIC"))
                if (const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
                    AddPicture(pictures, static_cast<unsigned>(picture->type()), Utf8(picture->mimeType()),
                               Bytes(picture->picture()));
        }
    }
    // ID3v2 wins: its text declares its encoding, INFO's does not, and
    // TagLib's own WAV properties() take ID3v2 first too.
    tags.Items = MergeApeItems(std::move(info), id3);
    tags.Items.insert(tags.Items.end(), pictures.Items.begin(), pictures.Items.end());
    tags.Notes.insert(tags.Notes.end(), pictures.Notes.begin(), pictures.Notes.end());
    if (stream.Failed())
        tags.Notes.push_back("its tags could not all be read");
}

// Leaves out binary items, the last first, until the tag is no larger than
// the MPC's own check reads (formats_detail::kMaxBlockBytes), and says
// which; false when even its text is larger.
bool FitTag(std::vector<TApeItem>& items, std::vector<std::string>& leftOut)
{
    // An item takes 8 bytes of head, its key, a zero byte and its value: a 100000-byte value under
    // "Cover Art (Front)" (17 characters) counts 8 + 17 + 1 + 100000 = 100026.
    constexpr std::uint64_t kFooterBytes = 32, kItemHeadBytes = 8;
    std::uint64_t size = kFooterBytes;
    for (const TApeItem& item : items)
        size += kItemHeadBytes + item.Key.size() + 1 + item.Value.size();
    // Walks from the back and stops as soon as the tag fits. erase returns the position after the
    // removed item, so the next decrement lands on the one before it.
    for (auto it = items.end(); size > formats_detail::kMaxBlockBytes && it != items.begin();) {
        --it;
        if ((it->Flags & kApeKindMask) == kApeText)
            continue;
        // Subtracted before the erase, while the iterator still points at the item.
        size -= kItemHeadBytes + it->Key.size() + 1 + it->Value.size();
        // Inserted in front, so that the keys end up in the order of the tag although they are
        // removed from the back.
        leftOut.insert(leftOut.begin(), it->Key);
        it = items.erase(it);
    }
    return size <= formats_detail::kMaxBlockBytes;
}

// Common to both public writers; itemsWin decides who keeps a key that both sides hold. Written
// becomes true only in the last check, so each early return reports a failure.
TTagWrite WriteItems(IByteFile& file, const std::vector<TApeItem>& items, bool itemsWin)
{
    TTagWrite result;
    if (file.Size() > kMaxTagLibBytes) {
        result.TooLarge = true;
        return result;
    }
    // TagLib finds the old tag by its footer alone: only a whole stream and
    // a readable tag after it say that what it replaces is the tag.
    const TMpcInfo before = ReadMpc(file);
    if (!before.Complete)
        return result;
    TTagStream stream(file);
    TagLib::MPC::File mpc(&stream, false);
    if (!mpc.isValid() || stream.Failed())
        return result;
    // true makes TagLib create an APEv2 tag when the file has none, so the pointer can be
    // dereferenced.
    TagLib::APE::Tag& tag = *mpc.APETag(true);
    std::vector<TApeItem> there;
    // The keys are copied first because removing items while walking the map would invalidate the
    // iteration.
    std::vector<TagLib::String> keys;
    for (const auto& [upper, item] : tag.itemListMap()) {
        there.push_back(ItemOf(item));
        keys.push_back(upper);
    }
    // MergeApeItems lets its second argument win.
    std::vector<TApeItem> merged = itemsWin ? MergeApeItems(there, items) : MergeApeItems(items, there);
    // Up to here only the tag in memory is concerned: returning leaves the file as it was, though
    // LeftOut may already hold keys.
    if (!FitTag(merged, result.LeftOut))
        return result;
    // Item by item: setProperties() would drop every text item it is not given.
    for (const TagLib::String& key : keys)
        tag.removeItem(key);
    for (const TApeItem& item : merged)
        // TagLib writes no empty text item but would still count it.
        if (ValidApeKey(item.Key) && !((item.Flags & kApeKindMask) == kApeText && item.Value.empty()))
            tag.setItem(TagLib::String(item.Key, TagLib::String::Latin1), TagLibItem(item));
    // From save() on the file may have changed even where Written stays false. Failed() is asked
    // as well because save() does not learn of a write the stream could not do.
    if (!mpc.save() || stream.Failed())
        return result;
    const TMpcInfo after = ReadMpc(file);
    // Equal sample counts before and after show that the stream's header still reads the same once
    // the tag has been replaced.
    result.Written = after.Complete && after.Samples == before.Samples;
    return result;
}

} // namespace

TSourceTags ReadSourceTags(TTagFormat format, IByteSource& source)
{
    TSourceTags tags;
    // Checked before a TTagStream exists, since that reports positions and lengths as long.
    if (source.Size() > kMaxTagLibBytes) {
        tags.TooLarge = true;
        tags.Notes.push_back("it is over 2 GiB, so its tags were not read");
        return tags;
    }
    switch (format) {
    case TTagFormat::Flac: ReadFlacTags(source, tags); break;
    case TTagFormat::WavPack: ReadApeItems<TagLib::WavPack::File>(source, tags); break;
    case TTagFormat::MonkeysAudio: ReadApeItems<TagLib::APE::File>(source, tags); break;
    case TTagFormat::Wav: ReadWavTags(source, tags); break;
    }
    return tags;
}

TTagWrite WriteMpcTag(IByteFile& mpc, const std::vector<TApeItem>& sourceItems)
{
    // false: what the encoder wrote into the tag stays.
    return WriteItems(mpc, sourceItems, false);
}

TTagWrite SetMpcTagItems(IByteFile& mpc, const std::vector<TApeItem>& winners)
{
    return WriteItems(mpc, winners, true);
}

std::string PictureKey(unsigned type)
{
    // The table has 21 entries, so 20 is the last type with a key of its own and 21 already falls
    // back to entry 0.
    return kPictureKeys[type < std::size(kPictureKeys) ? type : 0];
}

std::optional<std::uint32_t> ChannelMaskValue(std::string_view text)
{
    // At least one digit must follow the prefix. A bare "0x" is therefore treated as decimal and
    // fails at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    // Ten digits are enough for 4294967295, the largest 32-bit value, and keep the sum far from
    // overflowing 64 bits: ten hex digits stay below 2^40.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'           ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0)
            return std::nullopt;
        // For "0x003F" the value runs 0, 0, 3, then 3 * 16 + 15 = 63, the same as for "63".
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    }
    // Still needed after the digit limit: "4294967296" has ten digits and is one too large.
    if (value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

/*
 * Turns the bytes of a cue sheet into checked tracks, and those into sample ranges, file names and
 * tags. ReadCueSheet decodes the text to UTF-8, gathers one draft for each TRACK line and lets
 * Finish check the drafts and keep the audio ones. ResolveCueFiles then finds the files the sheet
 * names, and PlanCueTracks lays them end to end on one timeline and cuts it at each INDEX 01.
 * Tracks refer to files by position, so the file lists passed between these steps must keep the
 * order of the sheet's own. Reading, finding and planning each stop at the first failure and
 * report it as text in Reason.
 */
#include "CueSheet.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

namespace {

// Larger than any real code point, so it also passes a test for 0x10000 or more; callers that
// count UTF-16 units check the length as well.
constexpr char32_t kNoCodePoint = 0xFFFFFFFF;
// Cue times count in CD frames, 75 to the second.
constexpr unsigned kFramesPerSecond = 75;
constexpr unsigned kMaxTracks = 99;
// Audio before track 1 up to this long is a pregap of silence, not a track.
constexpr unsigned kLongestLeftOutSeconds = 2;

// Works without the locale and leaves bytes from 0x80 up alone, so UTF-8 text survives it.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string AsciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

// Only ASCII letters fold: "wave" equals "WAVE", but an accented letter matches only its own case.
bool SameText(std::string_view a, std::string_view b) { return AsciiUpper(a) == AsciiUpper(b); }

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the same characters, which the FILE branch of ReadCueSheet relies on
// when it subtracts pointers.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && Blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The code point at `i` and its length in bytes; kNoCodePoint and 1 for a
// byte that does not begin a well-formed sequence (overlong, surrogate, past U+10FFFF).
char32_t NextCodePoint(std::string_view text, std::size_t i, std::size_t& length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Set before any test can fail, so that a loop stepping by `length` moves on past a bad byte.
    // `i` must be inside the text.
    length = 1;
    if (lead < 0x80)
        return lead;
    std::size_t count;
    // `least` is the smallest code point that needs this many bytes. It exposes overlong forms: C0
    // AF would decode to 0x2F, which is below 0x80.
    char32_t cp, least;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return kNoCodePoint;
    }
    // The whole sequence must be there before its later bytes are read.
    if (text.size() - i < count)
        return kNoCodePoint;
    for (std::size_t k = 1; k < count; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return kNoCodePoint;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kNoCodePoint;
    length = count;
    return cp;
}

bool ValidUtf8(std::string_view text)
{
    for (std::size_t i = 0, length; i < text.size(); i += length)
        if (NextCodePoint(text, i, length) == kNoCodePoint)
            return false;
    return true;
}

// Does no checking of its own: `cp` must be at most U+10FFFF and no surrogate, which FromUtf16
// sees to before it calls.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// An unpaired surrogate becomes U+FFFD; an odd last byte is dropped.
std::string FromUtf16(std::string_view bytes, bool bigEndian)
{
    // Takes a byte offset, not a unit number, and reads the byte after it too.
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t u = 0; u < units; ++u) {
        char32_t cp = unit(2 * u);
        // The test of `u + 1` comes first, so that a high surrogate in the last unit does not read
        // past the end.
        if (cp >= 0xD800 && cp <= 0xDBFF && u + 1 < units && unit(2 * u + 2) >= 0xDC00 &&
            unit(2 * u + 2) <= 0xDFFF) {
            // Each half of a pair carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(2 * u + 2) - 0xDC00);
            // The low half is used up here; without this step it would come round again as an
            // unpaired surrogate.
            ++u;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// The words are views into `text`, and runs of blanks make no empty words.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && Blank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !Blank(text[i]))
            ++i;
        // Trailing blanks bring the loop here with nothing collected.
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A value that may be quoted: from the first quote to the last, so that a
// quote inside survives; an unclosed one runs to the end of the line.
// Control characters become spaces: a NUL would split an APEv2 value into a list.
std::string Value(std::string_view rest)
{
    rest = Trimmed(rest);
    if (!rest.empty() && rest.front() == '"') {
        // Finds the opening quote itself, at 0, when there is no other. With "Say "hi"" the last
        // quote closes the value, leaving Say "hi", and whatever follows that quote is dropped.
        const std::size_t close = rest.rfind('"');
        rest = close == 0 ? rest.substr(1) : rest.substr(1, close - 1);
    }
    std::string value(rest);
    // The cast in the test below matters where char is signed: UTF-8 bytes from 0x80 up would be
    // negative there and turn into spaces.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return value;
}

// Digits only, at most `maxDigits` of them.
bool ParseNumber(std::string_view text, std::size_t maxDigits, std::uint64_t& value)
{
    // The digit limit is also what keeps the sum from overflowing. When a later character fails,
    // `value` already holds part of a number, so callers must not use it after false.
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    return true;
}

// mm:ss:ff, minutes past 99 allowed.
bool ParseTime(std::string_view text, std::uint64_t& frame)
{
    const std::size_t first = text.find(':');
    // Passes npos on when there is no first colon, so one test covers both.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    std::uint64_t minutes, seconds, frames;
    // A third colon ends up in the last part and fails there, not being a digit. Seconds stop at
    // 59 and frames at 74.
    if (!ParseNumber(text.substr(0, first), 7, minutes) ||
        !ParseNumber(text.substr(first + 1, second - first - 1), 2, seconds) ||
        !ParseNumber(text.substr(second + 1), 2, frames) || seconds >= 60 || frames >= kFramesPerSecond)
        return false;
    // 03:25:40 is (3 * 60 + 25) * 75 + 40 = frame 15415.
    frame = (minutes * 60 + seconds) * kFramesPerSecond + frames;
    return true;
}

std::string LineReason(const char* what, std::size_t line)
{
    return std::string(what) + " on line " + std::to_string(line);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A track while the sheet is read, of any type.
struct TTrackDraft {
    TCueTrack Track;
    // Other tracks are drafted too, so that the INDEX and TITLE lines below them do not land on
    // the audio track before; Finish drops them.
    bool Audio = false;
    // Index01 is not optional, so this is what tells a missing INDEX 01 from one at 00:00:00.
    bool Has01 = false;
};

// Splits `bytes` into lines, failing on one too long.
bool SplitLines(const std::string& text, std::vector<std::string_view>& lines, std::string& reason)
{
    // The lines are views into `text`, which has to outlive them.
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (line.size() > kMaxCueLineBytes) {
            reason = "line " + std::to_string(lines.size() + 1) + " is longer than 4 KB";
            return false;
        }
        // Empty lines are kept as well, so that the position in the list plus one is the line
        // number that messages give.
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        // CR LF counts as one line end, a lone CR or LF also as one; taking CR LF as two would
        // throw the line numbers out.
        const std::size_t skip = rest.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        rest.remove_prefix(end + skip);
    }
    return true;
}

// The sheet's tracks and files once read: checks what needs no file, leaves
// out the tracks that are not audio and the FILEs only they use.
std::string Finish(std::vector<TTrackDraft>& drafts, TCueSheet& sheet)
{
    // An empty result means success. Any other return is the reason, and the sheet may then be
    // half changed, which is why ReadCueSheet clears it.
    if (drafts.empty())
        return "no track";
    // One flag per file in each list: whether audio tracks use it, and whether other tracks do. A
    // file may have both.
    std::vector<bool> audioFile(sheet.Files.size()), otherFile(sheet.Files.size());
    for (const TTrackDraft& draft : drafts) {
        // Only audio tracks need an INDEX 01; the others are about to be dropped.
        if (draft.Audio && !draft.Has01)
            return "track " + std::to_string(draft.Track.Number) + " has no INDEX 01";
        std::vector<bool>& used = draft.Audio ? audioFile : otherFile;
        // Both indexes are marked, since a track may have INDEX 00 in one file and INDEX 01 in the
        // next.
        if (draft.Track.Index00)
            used[draft.Track.Index00->File] = true;
        if (draft.Has01)
            used[draft.Track.Index01.File] = true;
    }

    // Each file's audio indexes, in sheet order, never go back; tracks never start together.
    std::vector<std::optional<std::uint64_t>> last(sheet.Files.size()), last01(sheet.Files.size());
    for (const TTrackDraft& draft : drafts) {
        if (!draft.Audio)
            continue;
        const TCueTrack& track = draft.Track;
        if (track.Index00) {
            // A reference, so that the assignment below updates `last` itself.
            auto& seen = last[track.Index00->File];
            if (seen && track.Index00->Frame < *seen)
                return "indexes out of order in " + Quoted(sheet.Files[track.Index00->File]);
            seen = track.Index00->Frame;
        }
        auto& seen = last[track.Index01.File];
        auto& seen01 = last01[track.Index01.File];
        // An INDEX 01 may equal the INDEX 00 before it, which is a pregap of no length, but not an
        // earlier INDEX 01: with two tracks starting at frame 1000, the first would be empty.
        if ((seen && track.Index01.Frame < *seen) || (seen01 && track.Index01.Frame <= *seen01))
            return "indexes out of order in " + Quoted(sheet.Files[track.Index01.File]);
        seen = seen01 = track.Index01.Frame;
    }

    std::vector<std::size_t> kept(sheet.Files.size());
    std::vector<std::string> files;
    for (std::size_t f = 0; f < sheet.Files.size(); ++f) {
        // The file's new position. If the first of three files is dropped, `kept` is 0, 0, 1; the
        // dropped one's entry is not looked up, as no audio track points to it.
        kept[f] = files.size();
        // A file that no index mentions is kept as well, and so has to be found later like the
        // rest.
        if (audioFile[f] || !otherFile[f])
            files.push_back(sheet.Files[f]);
    }
    sheet.Files = std::move(files);
    // Tracks move over in sheet order, their file numbers changed to match the shortened list.
    for (TTrackDraft& draft : drafts) {
        if (!draft.Audio)
            continue;
        if (draft.Track.Index00)
            draft.Track.Index00->File = kept[draft.Track.Index00->File];
        draft.Track.Index01.File = kept[draft.Track.Index01.File];
        sheet.Tracks.push_back(std::move(draft.Track));
    }
    return sheet.Tracks.empty() ? "no audio track" : std::string();
}

// Ignores case and whatever follows the first dot: "nul" and "com1.txt" are reserved, "COM10" is
// not, as only one digit may follow.
bool ReservedDeviceName(std::string_view name)
{
    // Windows judges the name up to its first dot, spaces before that ignored.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    const std::string upper = AsciiUpper(base);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    if (upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        const std::string_view digit = std::string_view(upper).substr(3);
        // Windows also takes the superscript digits one, two and three here; each is two bytes in
        // UTF-8, so they are compared as strings.
        return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
               digit == "\xC2\xB2" || digit == "\xC2\xB3";
    }
    return false;
}

// The length of the device name that begins `name`, when it is one.
std::size_t DeviceNameLength(std::string_view name)
{
    if (!ReservedDeviceName(name))
        return 0;
    std::size_t length = name.find('.');
    if (length == std::string_view::npos)
        length = name.size();
    // Spaces before the dot are not part of the name: "aux .txt" gives 3, so an insertion at that
    // length lands right after "aux".
    while (length > 0 && name[length - 1] == ' ')
        --length;
    return length;
}

// The root of a Windows path ("C:\", "\\server\share\", "\\?\C:\"), and the rest.
std::pair<std::string, std::string> SplitRoot(const std::string& path)
{
    std::size_t start = 0;
    std::string prefix;
    // The longest prefix is tested first, since each shorter one also matches the longer.
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        prefix = "\\\\?\\UNC\\";
    } else if (path.compare(0, 4, "\\\\?\\") == 0) {
        // `prefix` stays empty, so the drive letter is looked for just after these four
        // characters.
        start = 4;
    } else if (path.compare(0, 2, "\\\\") == 0) {
        prefix = "\\\\";
    }
    if (!prefix.empty()) {
        // Server and share.
        std::size_t end = path.find('\\', prefix.size());
        // The first backslash ends the server and the second the share: "\\server\share\a\b.cue"
        // splits into "\\server\share\" and "a\b.cue".
        end = end == std::string::npos ? end : path.find('\\', end + 1);
        // A bare share is all root; the added backslash lets folder names be joined straight to
        // it.
        if (end == std::string::npos)
            return {path + "\\", ""};
        return {path.substr(0, end + 1), path.substr(end + 1)};
    }
    if (path.size() >= start + 2 && std::isalpha(static_cast<unsigned char>(path[start])) && path[start + 1] == ':') {
        // "C:\x" has the root "C:\", but "C:x" only "C:". The missing backslash is how
        // ResolveCueFile recognises a path relative to the drive's current folder.
        const std::size_t end = path.size() > start + 2 && path[start + 2] == '\\' ? start + 3 : start + 2;
        return {path.substr(0, end), path.substr(end)};
    }
    // No drive or share: the whole path is the rest, a leading backslash included.
    return {"", path};
}

// `rest`'s folders with "." and ".." taken out (never above the root), joined
// to `folders`; false on a stream name or a reserved device name.
bool AppendSegments(std::vector<std::string>& folders, const std::string& rest)
{
    std::size_t start = 0;
    // Runs once even for an empty `rest`, whose single empty segment is skipped below, as are
    // those from doubled backslashes.
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string segment = rest.substr(start, end - start);
        if (segment == "..") {
            // A ".." can also take away folders that were there before the call: {"Music",
            // "Album"} with "..\x.wav" becomes {"Music", "x.wav"}. At the root it does nothing.
            if (!folders.empty())
                folders.pop_back();
        } else if (!segment.empty() && segment != ".") {
            // Roots are split off before this, so a colon here is not a drive's. On false,
            // `folders` may already hold some of the segments.
            if (segment.find(':') != std::string::npos || ReservedDeviceName(segment))
                return false;
            folders.push_back(segment);
        }
        start = end + 1;
    }
    return true;
}

// `samples`/`rate` seconds as "1.96 s".
std::string SecondsText(std::uint64_t samples, std::uint32_t rate)
{
    // Rounds to the nearest hundredth: 86436 samples at 44100 Hz give 196. `rate` must not be
    // zero; PlanCueTracks refuses such files before it gets here.
    const std::uint64_t hundredths = (samples * 100 + rate / 2) / rate;
    // Adding 100 and dropping the first digit keeps a leading zero, so that 5 becomes "05".
    const std::string cents = std::to_string(100 + hundredths % 100).substr(1);
    return std::to_string(hundredths / 100) + "." + cents + " s";
}

std::string NameOf(const std::string& path)
{
    // The colon counts as a separator too, for paths like "C:x.wav".
    const std::size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Characters replaced and spaces and trailing dots trimmed; no length cut.
std::string CleanStem(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0, length; i < text.size(); i += length) {
        const char32_t cp = NextCodePoint(text, i, length);
        if (cp == kNoCodePoint || cp < 0x20 || cp == 0x7F ||
            std::string_view("\\/:*?\"<>|").find(char(cp)) != std::string_view::npos)
            out += '_';
        else
            out.append(text.substr(i, length));
    }
    std::size_t first = 0;
    while (first < out.size() && out[first] == ' ')
        ++first;
    // Dots at the start stay; only those at the end go, as Windows drops them from names itself.
    // The result may be empty, and callers have to allow for that.
    std::size_t last = out.size();
    while (last > first && (out[last - 1] == ' ' || out[last - 1] == '.'))
        --last;
    return out.substr(first, last - first);
}

// Windows limits names in UTF-16 units, not bytes: a character above U+FFFF takes two. The length
// test keeps an ill-formed byte, which decodes to kNoCodePoint, at one unit.
std::size_t Utf16Units(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t i = 0, length; i < text.size(); i += length)
        units += NextCodePoint(text, i, length) >= 0x10000 && length == 4 ? 2 : 1;
    return units;
}

// At most `units` UTF-16 units of `text`, cut between characters, dots and spaces after it trimmed.
std::string CutStem(std::string_view text, std::size_t units)
{
    std::size_t end = 0, used = 0;
    for (std::size_t length; end < text.size(); end += length) {
        const std::size_t need = NextCodePoint(text, end, length) >= 0x10000 && length == 4 ? 2 : 1;
        // A character of two units with only one left is dropped whole, so the cut does not split
        // it.
        if (used + need > units)
            break;
        used += need;
    }
    // Trimmed after the cut, since cutting can bring a new ending to light: "Mr. Smith" at 4 units
    // is "Mr. ", which becomes "Mr".
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '.'))
        --end;
    return std::string(text.substr(0, end));
}

} // namespace

// Tries the byte order marks first, then plain UTF-8, and the code page last, because nothing in
// code page text identifies it.
std::string CueText(std::string_view bytes, const TCodePageToUtf8& fromCodePage)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
        return FromUtf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
        return FromUtf16(bytes.substr(2), true);
    // Left in place, the mark would stick to the first command and keep it from being recognised.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // Plain ASCII passes here too. Accented text in an old code page rarely forms valid UTF-8, so
    // it goes on to the converter.
    if (ValidUtf8(bytes))
        return std::string(bytes);
    // Without a converter the text is empty, and ReadCueSheet then reports "no track".
    return fromCodePage ? fromCodePage(bytes) : std::string();
}

// Goes through the lines once, the last draft being the current track. TITLE and its like belong
// to that track, or to the whole sheet before the first TRACK. Commands it does not know are
// passed over.
TCueRead ReadCueSheet(std::string_view bytes, const TCodePageToUtf8& fromCodePage)
{
    TCueRead read;
    if (bytes.size() > kMaxCueSheetBytes) {
        read.Reason = "larger than 1 MB";
        return read;
    }
    // Has to stay alive as long as `lines`, which only points into it.
    const std::string text = CueText(bytes, fromCodePage);
    std::vector<std::string_view> lines;
    if (!SplitLines(text, lines, read.Reason))
        return read;

    TCueSheet& sheet = read.Sheet;
    std::vector<TTrackDraft> drafts;
    std::size_t trackCount = 0;
    // Clears the sheet with its notes, so that a caller who gets a reason does not also get half
    // the tracks.
    const auto fail = [&](std::string reason) {
        read.Reason = std::move(reason);
        read.Sheet = {};
        return read;
    };
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::size_t lineNumber = n + 1;
        const std::string_view line = Trimmed(lines[n]);
        const std::size_t gap = line.find_first_of(" \t");
        const std::string command = AsciiUpper(line.substr(0, gap));
        // A command with nothing after it gets an empty `rest`, which each branch deals with. A
        // blank line gives an empty command and matches no branch.
        const std::string_view rest = gap == std::string_view::npos ? std::string_view() : Trimmed(line.substr(gap));
        // Looked up again on each line, because adding a draft may move the others in memory.
        TTrackDraft* draft = drafts.empty() ? nullptr : &drafts.back();
        // Fields of a track that is left out go with it.
        TCueTrackFields* fields = draft ? &draft->Track.Fields : nullptr;

        if (command == "FILE") {
            std::string name;
            if (!rest.empty() && rest.front() == '"') {
                // The type after the closing quote is not read. Without a closing quote the name
                // runs to the end of the line.
                const std::size_t close = rest.rfind('"');
                name = std::string(close == 0 ? rest.substr(1) : rest.substr(1, close - 1));
            } else {
                // The last word is the type, when there is more than one.
                const std::vector<std::string_view> words = Words(rest);
                // In FILE My Album.wav WAVE the last word begins 13 characters into `rest`, and
                // trimming what precedes it leaves "My Album.wav". A single word is taken as the
                // name.
                const std::size_t end = words.size() > 1 ? std::size_t(words.back().data() - rest.data()) : rest.size();
                name = std::string(Trimmed(rest.substr(0, end)));
            }
            if (name.empty())
                return fail(LineReason("malformed FILE", lineNumber));
            // The current track stays current: an INDEX that follows belongs to it but lies in
            // this new file.
            sheet.Files.push_back(name);
        } else if (command == "TRACK") {
            const std::vector<std::string_view> words = Words(rest);
            std::uint64_t number;
            // Three digits are let through so that track 100 gets the message about too many
            // tracks rather than "malformed".
            if (words.size() < 2 || !ParseNumber(words[0], 3, number) || number < 1)
                return fail(LineReason("malformed TRACK", lineNumber));
            if (sheet.Files.empty())
                return fail(LineReason("TRACK before any FILE", lineNumber));
            // Tracks that are not audio count towards the limit too.
            if (++trackCount > kMaxTracks || number > kMaxTracks)
                return fail("more than 99 tracks");
            TTrackDraft next;
            next.Track.Number = unsigned(number);
            next.Audio = SameText(words[1], "AUDIO");
            if (!next.Audio)
                sheet.Notes.push_back("track " + std::to_string(number) + " is not audio (" +
                                      std::string(words[1]) + "): left out");
            drafts.push_back(std::move(next));
        } else if (command == "INDEX") {
            const std::vector<std::string_view> words = Words(rest);
            std::uint64_t number, frame;
            if (words.size() != 2 || !ParseNumber(words[0], 2, number) || !ParseTime(words[1], frame))
                return fail(LineReason("malformed INDEX", lineNumber));
            if (!draft)
                return fail(LineReason("INDEX outside a track", lineNumber));
            // The place is in the latest FILE. There is at least one, since a TRACK is refused
            // without it.
            const TCuePlace place{sheet.Files.size() - 1, frame};
            const std::string trackName = "track " + std::to_string(draft->Track.Number);
            // INDEX 02 and above must be well formed and inside a track, but are not kept: they
            // divide a track without starting one.
            if (number == 0) {
                if (draft->Track.Index00)
                    return fail(trackName + " has INDEX 00 twice");
                // Within a track the pregap has to come before INDEX 01.
                if (draft->Has01)
                    return fail("indexes out of order in " + Quoted(sheet.Files.back()));
                draft->Track.Index00 = place;
            } else if (number == 1) {
                if (draft->Has01)
                    return fail(trackName + " has INDEX 01 twice");
                draft->Track.Index01 = place;
                draft->Has01 = true;
            }
        } else if (command == "TITLE" || command == "PERFORMER" || command == "SONGWRITER") {
            std::string value = Value(rest);
            const bool title = command == "TITLE", performer = command == "PERFORMER";
            // The conditional picks the field itself, not a copy, so the value is stored in it. A
            // repeated command replaces the earlier value.
            if (fields)
                (title ? fields->Title : performer ? fields->Performer : fields->Songwriter) = std::move(value);
            else
                (title ? sheet.Title : performer ? sheet.Performer : sheet.Songwriter) = std::move(value);
        } else if (command == "ISRC") {
            // Unlike a title, an ISRC before the first TRACK has nowhere to go and is ignored.
            if (fields)
                fields->Isrc = Value(rest);
        } else if (command == "FLAGS") {
            if (fields)
                for (std::string_view flag : Words(rest))
                    if (SameText(flag, "PRE"))
                        fields->PreEmphasis = true;
        } else if (command == "CATALOG") {
            // Belongs to the whole sheet, even when it stands below a TRACK.
            sheet.Catalog = Value(rest);
        } else if (command == "REM") {
            // The first word after REM is the key. These fields describe the disc wherever they
            // appear, and other remarks are ignored.
            const std::size_t keyEnd = rest.find_first_of(" \t");
            const std::string key = AsciiUpper(rest.substr(0, keyEnd));
            const std::string value = keyEnd == std::string_view::npos ? std::string() : Value(rest.substr(keyEnd));
            if (key == "DATE")
                sheet.Date = value;
            else if (key == "GENRE")
                sheet.Genre = value;
            else if (key == "DISCNUMBER")
                sheet.DiscNumber = value;
            else if (key == "TOTALDISCS")
                sheet.TotalDiscs = value;
        }
    }

    // Comes before the notes on pre-emphasis, so that these speak only of tracks that are kept.
    if (std::string reason = Finish(drafts, sheet); !reason.empty())
        return fail(std::move(reason));
    for (const TCueTrack& track : sheet.Tracks)
        if (track.Fields.PreEmphasis)
            sheet.Notes.push_back("track " + std::to_string(track.Number) +
                                  " has pre-emphasis (FLAGS PRE), which is not undone");
    return read;
}

// Builds one full path from the name and asks `exists` about it, then about the same path with
// other endings. An empty result means that nothing was found or that the name was refused.
std::string ResolveCueFile(const std::string& sheetPath, const std::string& name,
                           const std::vector<std::string>& endings,
                           const std::function<bool(const std::string&)>& exists)
{
    std::string written = name;
    std::replace(written.begin(), written.end(), '/', '\\');
    // Refuses wildcards, quotes and control characters before any path is built or tried.
    for (char c : written)
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("*?\"<>|").find(c) != std::string_view::npos)
            return {};
    // Device paths (\\.\, \\?\) and paths relative to a drive's current folder ("C:x") lead nowhere.
    if (written.empty() || written.compare(0, 4, "\\\\.\\") == 0 || written.compare(0, 4, "\\\\?\\") == 0)
        return {};

    std::string root, rest;
    std::vector<std::string> folders;
    // A name with its own share or drive does not use the sheet's path at all.
    if (written.compare(0, 2, "\\\\") == 0 ||
        (written.size() >= 2 && std::isalpha(static_cast<unsigned char>(written[0])) && written[1] == ':')) {
        std::tie(root, rest) = SplitRoot(written);
        if (root.back() != '\\')
            return {};
    } else {
        std::string sheetRest, sheet = sheetPath;
        std::replace(sheet.begin(), sheet.end(), '/', '\\');
        std::tie(root, sheetRest) = SplitRoot(sheet);
        // A name that begins with a single backslash keeps the sheet's drive or share but not its
        // folders. Any other starts in the sheet's folder: "..\img\b.wav" in "D:\Rips\a.cue" leads
        // to "D:\img\b.wav".
        if (written.front() != '\\') {
            const std::size_t slash = sheetRest.rfind('\\');
            if (!AppendSegments(folders, slash == std::string::npos ? std::string() : sheetRest.substr(0, slash)))
                return {};
        }
        rest = written;
    }
    // No folders are left when the name only climbs back to the root; there is then no file to ask
    // for.
    if (!AppendSegments(folders, rest) || folders.empty())
        return {};

    std::string path = root;
    for (std::size_t i = 0; i < folders.size(); ++i)
        path += (i ? "\\" : "") + folders[i];
    if (exists(path))
        return path;
    // Rippers often compress the image after writing its sheet.
    const std::size_t dot = folders.back().rfind('.');
    // The dot is looked for in the last segment only, so "D:\v1.0\image" keeps its whole path. The
    // base has lost its dot, so each ending must bring its own.
    const std::string base = dot == std::string::npos ? path : path.substr(0, path.size() - (folders.back().size() - dot));
    // The order of `endings` decides which file wins when several exist.
    for (const std::string& ending : endings) {
        const std::string other = base + ending;
        // Skips the ending that was tried first, in whatever case it is written.
        if (!SameText(other, path) && exists(other))
            return other;
    }
    return {};
}

// All or nothing: either there is one path for each file of the sheet, in the same order, or a
// reason and no paths.
TCueFiles ResolveCueFiles(const TCueSheet& sheet, const std::string& sheetPath,
                          const std::vector<std::string>& endings,
                          const std::function<bool(const std::string&)>& exists)
{
    TCueFiles files;
    for (const std::string& name : sheet.Files) {
        std::string path = ResolveCueFile(sheetPath, name, endings, exists);
        if (path.empty()) {
            files.Reason = Quoted(name) + " is not there";
            files.Paths.clear();
            return files;
        }
        files.Paths.push_back(std::move(path));
    }
    return files;
}

// A track that runs over a file boundary has several pieces, so its length is their sum.
std::uint64_t TCueCut::Samples() const
{
    std::uint64_t samples = 0;
    for (const TCuePiece& piece : Pieces)
        samples += piece.Count;
    return samples;
}

// Places the files one after another on a single timeline. Each track runs from its INDEX 01 to
// that of the next, so a pregap goes to the end of the track before; the last track runs to the
// end of the last file.
TCuePlan PlanCueTracks(const TCueSheet& sheet, const std::vector<TCueFileInfo>& files)
{
    TCuePlan plan;
    const auto fail = [&](std::string reason) {
        // Drops the tracks and notes gathered so far along with the sample rate.
        plan = {};
        plan.Reason = std::move(reason);
        return plan;
    };
    if (files.size() != sheet.Files.size() || sheet.Tracks.empty())
        return fail("the files do not match the sheet");
    const auto fileName = [&](std::size_t f) {
        return files[f].Path.empty() ? sheet.Files[f] : NameOf(files[f].Path);
    };
    const std::uint32_t rate = files.front().SampleRate;
    std::vector<std::uint64_t> starts;
    std::uint64_t total = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (files[f].SampleRate == 0)
            return fail("the sample rate of " + fileName(f) + " is not known");
        if (files[f].SampleRate != rate)
            return fail("its files are of different sample rates");
        if (files[f].Samples == 0)
            return fail("the length of " + fileName(f) + " is not known");
        // Where this file begins on the timeline: files of 1000 and 2000 samples start at 0 and
        // 1000.
        starts.push_back(total);
        total += files[f].Samples;
    }
    plan.SampleRate = rate;

    // Every cut is rounded once, so that neighbours share it and the tracks tile the timeline.
    const auto sample = [&](const TCuePlace& place) {
        // Adds half the divisor to round to the nearest sample. At 44100 Hz a frame is exactly 588
        // samples, but at 32000 Hz frame 1 falls at 426.67 and becomes 427.
        return (place.Frame * rate + kFramesPerSecond / 2) / kFramesPerSecond;
    };
    std::vector<std::uint64_t> cuts;
    for (const TCueTrack& track : sheet.Tracks) {
        const std::string trackName = "track " + std::to_string(track.Number);
        // INDEX 00 is only checked; it does not move any cut.
        if (track.Index00 && sample(*track.Index00) > files[track.Index00->File].Samples)
            return fail(trackName + "'s INDEX 00 is past the end of " + fileName(track.Index00->File));
        // An index exactly at the end of its file passes: on the timeline that is where the next
        // file begins.
        if (sample(track.Index01) > files[track.Index01.File].Samples)
            return fail(trackName + "'s INDEX 01 is past the end of " + fileName(track.Index01.File));
        cuts.push_back(starts[track.Index01.File] + sample(track.Index01));
    }

    // Takes the part of [begin, end) that lies in each file. With files of 1000 and 2000 samples,
    // a cut from 800 to 1500 gives 200 samples from 800 in the first and 500 from 0 in the second.
    const auto cut = [&](unsigned number, std::uint64_t begin, std::uint64_t end, const TCueTrackFields& fields) {
        TCueCut track{number, {}, fields};
        for (std::size_t f = 0; f < files.size(); ++f) {
            const std::uint64_t from = std::max(begin, starts[f]);
            const std::uint64_t to = std::min(end, starts[f] + files[f].Samples);
            if (from < to)
                track.Pieces.push_back({f, from - starts[f], to - from});
        }
        plan.Tracks.push_back(std::move(track));
    };
    // Longer audio before the first track becomes track 0, with no fields. At 44100 Hz that takes
    // more than 88200 samples; exactly that many are left out with a note.
    if (cuts.front() > std::uint64_t(kLongestLeftOutSeconds) * rate)
        cut(0, 0, cuts.front(), {});
    else if (cuts.front() > 0)
        plan.Notes.push_back("the " + SecondsText(cuts.front(), rate) + " before track " +
                             std::to_string(sheet.Tracks.front().Number) + " are left out");
    for (std::size_t i = 0; i < sheet.Tracks.size(); ++i) {
        const std::uint64_t end = i + 1 < cuts.size() ? cuts[i + 1] : total;
        // Happens, for example, when the last INDEX 01 is at the very end of the last file.
        if (end <= cuts[i])
            return fail("track " + std::to_string(sheet.Tracks[i].Number) + " is empty");
        cut(sheet.Tracks[i].Number, cuts[i], end, sheet.Tracks[i].Fields);
    }
    // Track 0, if there is one, is not counted, so the others still read as "1/12" and so on.
    plan.TrackTotal = unsigned(sheet.Tracks.size());
    return plan;
}

// Cleans the stem, cuts it to the room the ending leaves, then checks the result for a device
// name. That order matters, since both cleaning and cutting can produce a reserved name. Empty
// when the ending leaves no room for a stem.
std::string SafeFileName(std::string_view stem, std::string_view ending, std::size_t maxUnits)
{
    const std::size_t endingUnits = Utf16Units(ending);
    if (maxUnits <= endingUnits)
        return {};
    const std::size_t budget = maxUnits - endingUnits;
    std::string clean = CleanStem(stem);
    if (clean.empty())
        clean = "_";
    clean = CutStem(clean, budget);
    // The cut can leave nothing, as when ". a" is cut to two units and then trimmed. The budget is
    // at least 1 here, so "_" fits.
    if (clean.empty())
        clean = "_";
    const std::string whole = clean + std::string(ending);
    // Checked with the ending on, because what counts is the part before the first dot of the full
    // name: "con" with ".mpc" is still reserved.
    if (const std::size_t device = DeviceNameLength(whole)) {
        // With room to spare the underscore goes right after the device name, before any dot:
        // "aux.live" becomes "aux_.live". At the end of the stem it would not help.
        if (device < budget)
            clean.insert(device, "_");
        else
            clean.back() = '_';
        // The inserted character may have taken the stem over its budget.
        clean = CutStem(clean, budget);
    }
    return clean + std::string(ending);
}

std::string CueTrackFileName(const TCueCut& track, std::size_t maxUnits)
{
    // Two digits, so that names sort in track order: 7 gives "07", and track 0 gives "00".
    const std::string number = std::to_string(100 + track.Number % 100).substr(1);
    // Cleaned here first, so that a title of nothing but dots and spaces gives "07.mpc" and not a
    // name with a dangling dash.
    const std::string title = CleanStem(track.Fields.Title);
    return SafeFileName(title.empty() ? number : number + " - " + title, ".mpc", maxUnits);
}

std::vector<TApeItem> CueTrackTags(const TCueSheet& sheet, const TCueCut& track, unsigned trackTotal)
{
    std::vector<TApeItem> items;
    // Blank values make no item. The text is copied into the item, as several calls below pass
    // temporary strings.
    const auto add = [&](const char* key, std::string_view value) {
        value = Trimmed(value);
        if (!value.empty())
            items.push_back({key, std::string(value), kApeText});
    };
    const TCueTrackFields& fields = track.Fields;
    add("Album", sheet.Title);
    add("Album Artist", sheet.Performer);
    // A track without its own performer takes the sheet's.
    add("Artist", Trimmed(fields.Performer).empty() ? sheet.Performer : fields.Performer);
    add("Title", fields.Title);
    // Track 0 is not on the disc's list of tracks: it takes no number.
    if (track.Number > 0)
        add("Track", std::to_string(track.Number) + (trackTotal ? "/" + std::to_string(trackTotal) : ""));
    // A disc total without a disc number is not written. Disc 1 of 2 becomes "1/2".
    if (!Trimmed(sheet.DiscNumber).empty())
        add("Disc", std::string(Trimmed(sheet.DiscNumber)) +
                        (Trimmed(sheet.TotalDiscs).empty() ? "" : "/" + std::string(Trimmed(sheet.TotalDiscs))));
    add("Year", sheet.Date);
    add("Genre", sheet.Genre);
    // Falls back to the sheet's songwriter in the same way as the artist.
    add("Composer", Trimmed(fields.Songwriter).empty() ? sheet.Songwriter : fields.Songwriter);
    add("ISRC", fields.Isrc);
    return items;
}

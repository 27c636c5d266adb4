/*
 * Carries the options and the window position to and from INI text. Reading is layered: ReadBool
 * builds on ReadInteger, which takes its text from ReadString and parses it with StrToIntDef, so a
 * malformed number ends as the caller's default. ProfileValue adds the quotes that StoredValue
 * takes off. The overloads on ISettingsPlaces choose the file first, the one beside the program
 * before the user's own, and then pass the opened profile to the plain overloads.
 */
#include "Settings.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

std::string StoredValue(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // Blanks are trimmed before the quotes come off, so blanks inside the quotes survive. The size
    // test keeps a lone quote from counting as both ends of a pair.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

std::string ProfileValue(const std::string& value)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool edges = !value.empty() && (blank(value.front()) || blank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    // A value that already has quotes needs a second pair, because reading strips one: "a" is
    // stored as ""a"" and comes back as "a".
    return edges || quoted ? "\"" + value + "\"" : value;
}

int StrToIntDef(const std::string& text, int def)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    const bool hex = i < text.size() && text[i] == '$';
    if (hex)
        ++i;
    // Empty text, a lone sign and a lone "$" have no digits and give the default.
    if (i == text.size())
        return def;

    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return def;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the value is below 2^32 before the next multiplication and
        // cannot overflow 64 bits.
        if (value > 0xFFFFFFFFull)
            return def;
    }
    if (hex) {
        // Hexadecimal spells the 32-bit pattern, so $FFFFFFFF is -1.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        // Negated in 64 bits because the negative of -2147483648 does not fit an int; -$FFFFFFFF
        // gives 1.
        return negative ? static_cast<int>(-static_cast<std::int64_t>(bits)) : bits;
    }
    const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(value)
                                              : static_cast<std::int64_t>(value);
    // The loop lets decimals up to 4294967295 through; here 2147483648 falls back to the default
    // while -2147483648 is kept.
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return def;
    return static_cast<int>(signedValue);
}

std::string ReadString(IProfile& profile, const std::string& key, const std::string& def)
{
    std::string value = profile.ReadString(kSection, key, def);
    // UTF-8: a character's first byte is not a continuation byte (10xxxxxx).
    std::size_t characters = 0;
    // The cut falls on the first byte of character 1024, so a multi-byte character is not split.
    for (std::size_t i = 0; i < value.size(); ++i)
        if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80 && ++characters > kMaxValueLength) {
            value.resize(i);
            break;
        }
    return value;
}

int ReadInteger(IProfile& profile, const std::string& key, int def)
{
    // An absent key reads as empty text, which StrToIntDef turns into `def`. "0x1F" becomes "$1F",
    // or 31; with a sign before it, the prefix is not recognised and gives `def`.
    std::string text = ReadString(profile, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    return StrToIntDef(text, def);
}

bool ReadBool(IProfile& profile, const std::string& key, bool def)
{
    // Any non-zero number counts as true, while a word such as "true" is no number and gives the
    // default.
    return ReadInteger(profile, key, def ? 1 : 0) != 0;
}

void LoadSettings(IProfile& profile, IPlacedWindow& window, TOptions& options)
{
    // The present position is the default, so the window stays put when the keys are absent.
    window.SetLeft(ReadInteger(profile, kKeyLeft, window.Left()));
    window.SetTop(ReadInteger(profile, kKeyTop, window.Top()));
    // Defaults come from a fresh record, not from what `options` held before the call.
    const TOptions defaults;
    options.Encoder = ReadString(profile, kKeyEncoder, defaults.Encoder);
    options.Decoder = ReadString(profile, kKeyDecoder, defaults.Decoder);
    options.Switches = ReadString(profile, kKeySwitches, defaults.Switches);
    options.DecoderSwitches = ReadString(profile, kKeyDecoderSwitches, defaults.DecoderSwitches);
    options.Image = ReadString(profile, kKeyImage, defaults.Image);
    options.OutputDir = ReadString(profile, kKeyOutputDir, defaults.OutputDir);
    options.StayOnTop = ReadBool(profile, kKeyStayOnTop, defaults.StayOnTop);
    options.Minimize = ReadBool(profile, kKeyMinimize, defaults.Minimize);
    options.DeleteSource = ReadBool(profile, kKeyDeleteSource, defaults.DeleteSource);
    options.Parallel = ReadBool(profile, kKeyParallel, defaults.Parallel);
    options.ReplayGain = ReadBool(profile, kKeyReplayGain, defaults.ReplayGain);
    options.SkipExisting = ReadBool(profile, kKeySkipExisting, defaults.SkipExisting);
}

void SaveSettings(IProfile& profile, const IPlacedWindow& window, const TOptions& options)
{
    const auto write = [&](const char* key, const std::string& value) {
        profile.WriteString(kSection, key, value);
    };
    const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    write(kKeyLeft, std::to_string(window.Left()));
    write(kKeyTop, std::to_string(window.Top()));
    write(kKeyEncoder, ProfileValue(options.Encoder));
    write(kKeyDecoder, ProfileValue(options.Decoder));
    write(kKeySwitches, ProfileValue(options.Switches));
    write(kKeyDecoderSwitches, ProfileValue(options.DecoderSwitches));
    write(kKeyImage, ProfileValue(options.Image));
    write(kKeyOutputDir, ProfileValue(options.OutputDir));
    write(kKeyStayOnTop, flag(options.StayOnTop));
    write(kKeyMinimize, flag(options.Minimize));
    write(kKeyDeleteSource, flag(options.DeleteSource));
    write(kKeyParallel, flag(options.Parallel));
    write(kKeyReplayGain, flag(options.ReplayGain));
    write(kKeySkipExisting, flag(options.SkipExisting));
}

void LoadSettings(ISettingsPlaces& places, IPlacedWindow& window, TOptions& options)
{
    std::string path = places.BesideProgram();
    if (!places.Writable(path)) {
        // The user's file is taken only if it exists; otherwise the file beside the program is
        // still read, though it cannot be written.
        const std::string user = places.UserFile();
        if (!user.empty() && places.Exists(user))
            path = user;
    }
    LoadSettings(*places.Open(path, false), window, options);
}

std::string SettingsFolder(ISettingsPlaces& places)
{
    std::string path = places.BesideProgram();
    // Existence is not asked here, unlike in LoadSettings: the folder is wanted even before a
    // first save has made the user's file.
    if (!places.Writable(path) && !places.UserFile().empty())
        path = places.UserFile();
    // With no separator, npos + 1 wraps to 0 and the folder is empty.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

void SaveSettings(ISettingsPlaces& places, const IPlacedWindow& window, const TOptions& options)
{
    try {
        // Writing is simply tried. If it fails part way, the user's file still gets the complete
        // set of keys.
        SaveSettings(*places.Open(places.BesideProgram(), true), window, options);
        return;
    } catch (const std::exception&) {
        // Held here because inside the inner handler the current exception is the second one.
        const std::exception_ptr besideProgram = std::current_exception();
        const std::string user = places.UserFile();
        if (user.empty())
            throw;
        try {
            SaveSettings(*places.Open(user, true), window, options);
        } catch (const std::exception&) {
            std::rethrow_exception(besideProgram);
        }
    }
}

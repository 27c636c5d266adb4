/*
 * Checks a text from the encoder strictly against four message forms and turns it into a kind,
 * with a percentage where there is one. ParseEncoderMessage tells the forms apart by their opening
 * word, then lets a TScanner step through the rest. Once inside the #STAT#, #PARAM# or #START#
 * form, a step that does not fit ends in nullopt.
 */
#include "EncoderMessage.h"

namespace {

// Reads the text from left to right; every step either matches or fails.
class TScanner {
public:
    explicit TScanner(std::string_view text) : FText(text) {}

    bool Literal(std::string_view word)
    {
        // A mismatch consumes nothing, so another word can be tried at the same place. FPos never
        // passes the end, which substr requires.
        if (FText.substr(FPos, word.size()) != word)
            return false;
        FPos += word.size();
        return true;
    }
    void Spaces()
    {
        while (FPos < FText.size() && FText[FPos] == ' ')
            ++FPos;
    }
    // Up to `maxDigits` digits; false without one.
    bool Digits(int maxDigits, long* value = nullptr)
    {
        long v = 0;
        int n = 0;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
            // A digit too many fails instead of being cut off; with the callers' limit of 6, the
            // value stays within 999999 and cannot overflow.
            if (++n > maxDigits)
                return false;
            v = v * 10 + (FText[FPos++] - '0');
        }
        if (value)
            *value = v;
        return n > 0;
    }
    // Digits with an optional fraction; only the whole part is kept.
    bool Decimal(long* whole)
    {
        if (!Digits(6, whole))
            return false;
        // "12" and "12.5" both give 12, but "12." fails, as a period must be followed by a digit.
        return !Literal(".") || Digits(6);
    }
    bool Printable()
    {
        for (; FPos < FText.size(); ++FPos)
            if (FText[FPos] < ' ' || FText[FPos] > '~')
                return false;
        return true;
    }
    bool AtEnd() const { return FPos == FText.size(); }

private:
    std::string_view FText;
    std::size_t FPos = 0;
};

} // namespace

std::optional<TEncoderMessage> ParseEncoderMessage(std::string_view text)
{
    TScanner s(text);
    TEncoderMessage message;
    // "#STAT# 192k 12.5x 47.8%#" gives 47. The first two numbers are read only to check the form.
    if (s.Literal("#STAT#")) {
        long kbps, speed, percent;
        s.Spaces();
        if (!s.Digits(6, &kbps) || !s.Literal("k "))
            return std::nullopt;
        s.Spaces();
        if (!s.Decimal(&speed) || !s.Literal("x "))
            return std::nullopt;
        s.Spaces();
        // The limit is tested on the whole part, so "100.9" passes as 100.
        if (!s.Decimal(&percent) || !s.Literal("%#") || !s.AtEnd() || percent > 100)
            return std::nullopt;
        message.Kind = TEncoderMessage::TKind::Stat;
        message.Percent = static_cast<int>(percent);
        return message;
    }
    if (s.Literal("#EOF#") && s.AtEnd()) {
        message.Kind = TEncoderMessage::TKind::Eof;
        message.Percent = 100;
        return message;
    }
    if (s.Literal("#PARAM#")) {
        s.Literal("-"); // the profile number is relative and may be negative
        if (!s.Digits(3) || !s.Literal("#") || !s.AtEnd())
            return std::nullopt;
        message.Kind = TEncoderMessage::TKind::Param;
        return message;
    }
    // The version text is free (it holds spaces); the stream version ends it.
    if (s.Literal("#START#MP+ v")) {
        // The last " SV" counts, as the free text may hold one too. The opening word is 12
        // characters long, so a match at 12 would mean an empty version. In "#START#MP+ v1.2 b
        // SV7" it is at 17: the version is "1.2 b", the tail "7".
        const std::size_t sv = text.rfind(" SV");
        if (sv == std::string_view::npos || sv <= 12)
            return std::nullopt;
        TScanner version(text.substr(12, sv - 12));
        TScanner tail(text.substr(sv + 3));
        if (!version.Printable() || !tail.Digits(3) || !tail.AtEnd())
            return std::nullopt;
        message.Kind = TEncoderMessage::TKind::Start;
        return message;
    }
    return std::nullopt;
}

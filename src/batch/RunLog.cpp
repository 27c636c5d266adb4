/*
 * Builds the lines of the run log: a local time, then fields each led by a tab, then CR LF. Text
 * from outside, such as paths and messages, passes through LogField, so it cannot add a tab or a
 * line end of its own. Free text is trimmed before that. The functions only return strings or a
 * decision and leave the writing to their caller; TRunTotals gathers the counts for the closing
 * line.
 */
#include "RunLog.h"
#include "Utf8.h"

#include <cstdio>
#include <initializer_list>

namespace {

bool Escaped(char32_t c)
{
    // '<' is escaped because it opens an escape, so one in a field is never literal. Tab, CR and
    // LF fall under the first test.
    return c < 0x20 || c == U'<' || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void AppendEscape(std::string& text, unsigned char byte)
{
    text += '<';
    text += "0123456789ABCDEF"[byte >> 4];
    text += "0123456789ABCDEF"[byte & 0xF];
    text += '>';
}

std::string FreeText(std::string text)
{
    // Trimming must come before LogField, which would turn a final line end into a visible
    // <0D><0A>. Text of blanks alone becomes empty.
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string DateTime(const TLocalTime& at)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", at.Year, at.Month, at.Day, at.Hour,
                  at.Minute, at.Second);
    return text;
}

std::string Seconds(std::uint64_t milliseconds)
{
    char fraction[8];
    // The padding keeps the fraction's place value: 1005 ms gives "1.005 s", not "1.5 s".
    std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(milliseconds % 1000));
    return std::to_string(milliseconds / 1000) + fraction + " s";
}

// The fields go in as they are: each caller escapes what can hold anything.
std::string Line(const TLocalTime& at, std::initializer_list<std::string> fields)
{
    std::string line = DateTime(at);
    for (const std::string& field : fields)
        line += '\t' + field;
    return line + "\r\n";
}

const char* ResultWord(TRunResult result)
{
    switch (result) {
    case TRunResult::Done: return "done";
    case TRunResult::Skipped: return "skipped";
    case TRunResult::Failed: return "failed";
    case TRunResult::Stopped: return "stopped";
    case TRunResult::KeptAfterCancel: return "kept after Cancel";
    }
    return "";
}

} // namespace

void TRunTotals::Add(TRunResult result)
{
    switch (result) {
    case TRunResult::Done:
    // A run kept after Cancel counts as done here, though its own line names it apart.
    case TRunResult::KeptAfterCancel: ++Done; break;
    case TRunResult::Skipped: ++Skipped; break;
    case TRunResult::Failed: ++Failed; break;
    case TRunResult::Stopped: ++Stopped; break;
    }
}

std::string LogField(const std::string& text)
{
    std::string field;
    field.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c;
        const std::size_t length = DecodeUtf8(text, at, c);
        if (length != 0 && !Escaped(c)) {
            field.append(text, at, length);
            at += length;
            continue;
        }
        // Every byte gets its own escape, so U+2028 becomes <E2><80><A8>. With length 0 one byte
        // is escaped and decoding resumes at the next, so the loop always advances.
        for (std::size_t i = 0; i < (length ? length : 1); ++i)
            AppendEscape(field, static_cast<unsigned char>(text[at + i]));
        at += length ? length : 1;
    }
    return field;
}

std::string LogHeadingLine(const TLocalTime& at, bool encoding, std::size_t files)
{
    return Line(at, {"batch", encoding ? "encode" : "decode", std::to_string(files) + (files == 1 ? " file" : " files")});
}

std::string LogFileLine(const TLocalTime& at, TRunResult result, const std::string& source,
                        const std::string& outputOrReason, std::uint64_t milliseconds, const std::string& why)
{
    // An empty reason still leaves its tab, so the line has the same number of columns for every
    // result.
    return Line(at, {ResultWord(result), LogField(source), LogField(FreeText(outputOrReason)), Seconds(milliseconds),
                     LogField(FreeText(why))});
}

std::string LogRetryLine(const TLocalTime& at, const std::string& source, int attempt, int attempts,
                         const std::string& message)
{
    return Line(at, {"retry", LogField(source),
                     "try " + std::to_string(attempt) + " of " + std::to_string(attempts) + ": " +
                         LogField(FreeText(message))});
}

std::string LogNoteLine(const TLocalTime& at, const std::string& note)
{
    return Line(at, {"note", LogField(FreeText(note))});
}

std::string LogClosingLine(const TLocalTime& at, const TRunTotals& totals, std::uint64_t milliseconds)
{
    return Line(at, {"end", std::to_string(totals.Done) + " done", std::to_string(totals.Skipped) + " skipped",
                     std::to_string(totals.Failed) + " failed", std::to_string(totals.Stopped) + " stopped",
                     Seconds(milliseconds)});
}

bool LogNeedsRotation(std::uint64_t size)
{
    // A log of exactly the limit is not rotated yet.
    return size > kLogLimit;
}

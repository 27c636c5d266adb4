/*
 * Turns layout text into a tree of objects in one pass. ParseLayout cuts the text at newlines and
 * gives each line to a TLine, a cursor that picks off words, punctuation and values. Objects not
 * yet ended sit on a stack, so a property or a finished child goes to the innermost one. A syntax
 * failure leaves by exception, so no partial tree is returned.
 */
#include "Layout.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

// One line of a layout, read from the left: each holds "object name: Class",
// "Name = value" or "end".
class TLine {
public:
    TLine(std::string_view text, int number) : FText(text), FNumber(number) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("layout line " + std::to_string(FNumber) + ": " + what);
    }
    void SkipSpace()
    {
        while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos])))
            ++FPos;
    }
    bool AtEnd()
    {
        SkipSpace();
        return FPos == FText.size();
    }
    // Only looks: the character stays unread, and the caller steps past it. False at the end of
    // the line.
    bool Next(char c)
    {
        SkipSpace();
        return FPos < FText.size() && FText[FPos] == c;
    }
    void Expect(char c)
    {
        if (!Next(c))
            Fail(std::string("'") + c + "' was expected");
        ++FPos;
    }
    // The dot counts as part of a word, so Font.Style is read as one name.
    std::string Word()
    {
        SkipSpace();
        const std::size_t start = FPos;
        while (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) ||
                                       FText[FPos] == '_' || FText[FPos] == '.'))
            ++FPos;
        if (start == FPos)
            Fail("a name was expected");
        return std::string(FText.substr(start, FPos - start));
    }
    TLayoutValue Value()
    {
        TLayoutValue value;
        if (AtEnd())
            Fail("a value was expected");
        if (Next('\'')) {
            value.Kind = TLayoutValue::TKind::String;
            // 'text', with '' standing for one quote.
            for (++FPos;; ++FPos) {
                if (FPos >= FText.size())
                    Fail("unterminated string");
                // A quote ends the string unless another follows it. 'it''s' gives it's, and ''
                // gives an empty text.
                if (FText[FPos] == '\'' && (FPos + 1 >= FText.size() || FText[FPos + 1] != '\''))
                    break;
                value.Text += FText[FPos];
                // Steps over the first quote of a doubled pair; the loop's own step then passes
                // the second.
                FPos += FText[FPos] == '\'';
            }
            ++FPos;
        } else if (Next('[')) {
            value.Kind = TLayoutValue::TKind::Set;
            // An unclosed set cannot loop forever: at the end of the line Next is false and Word
            // fails.
            for (++FPos; !Next(']');) {
                value.Items.push_back(Word());
                if (Next(','))
                    ++FPos;
            }
            // AtEnd above has skipped the space and shown that a character is left, so indexing at
            // FPos is in range.
            ++FPos;
        } else if (Next('-') || std::isdigit(static_cast<unsigned char>(FText[FPos]))) {
            value.Kind = TLayoutValue::TKind::Integer;
            const bool negative = Next('-');
            FPos += negative;
            // Word takes letters too, so 12ab is refused as a whole instead of being read as 12.
            // For -11 the sign is stepped over first and 11 is negated below.
            const std::string digits = Word();
            for (char d : digits)
                if (!std::isdigit(static_cast<unsigned char>(d)))
                    Fail("'" + digits + "' is not a number");
            value.Integer = std::stoi(digits) * (negative ? -1 : 1);
        } else {
            value.Kind = TLayoutValue::TKind::Identifier;
            value.Text = Word();
        }
        return value;
    }

private:
    std::string_view FText;
    std::size_t FPos = 0;
    int FNumber;
};

} // namespace

bool TLayoutValue::IsTrue() const
{
    if (Kind == TKind::Identifier && (Text == "True" || Text == "False"))
        return Text == "True";
    // No line number is known here; TLayoutReader::Apply puts one before the message.
    throw std::runtime_error("True or False was expected");
}

TLayoutObject ParseLayout(std::string_view text)
{
    std::vector<TLayoutObject> open; // the objects not yet ended, the innermost last
    TLayoutObject root;
    bool ended = false;
    int number = 0;
    // With `<=`, text that ends in a newline gives one last empty line, which is skipped. Empty
    // text also runs once and then fails below for want of an object.
    for (std::size_t start = 0; start <= text.size(); ++number) {
        const std::size_t newline = std::min(text.find('\n', start), text.size());
        TLine line(text.substr(start, newline - start), number + 1);
        start = newline + 1;
        // A carriage return counts as space, so lines ending in CR LF parse the same way.
        if (line.AtEnd())
            continue;
        if (ended)
            line.Fail("text after the last 'end'");
        const std::string word = line.Word();
        if (word == "object") {
            TLayoutObject& object = open.emplace_back();
            object.Line = number + 1;
            object.Name = line.Word();
            line.Expect(':');
            object.ClassName = line.Word();
        } else if (open.empty()) {
            line.Fail("'object' was expected");
        } else if (word == "end") {
            // Moved out before pop_back destroys it; after the pop, back() is its parent. With B
            // inside A, the first 'end' puts B among A's children and the second makes A the root.
            TLayoutObject done = std::move(open.back());
            open.pop_back();
            if (open.empty()) {
                root = std::move(done);
                ended = true;
            } else {
                open.back().Children.push_back(std::move(done));
            }
        } else {
            line.Expect('=');
            open.back().Properties.push_back({word, line.Value(), number + 1});
        }
        if (!line.AtEnd())
            line.Fail("the line goes on after its item");
    }
    // Reached when the text has no object or its outermost one lacks an 'end'. `number` is by now
    // the count of lines read, so the message names the last.
    if (!ended)
        TLine("", number).Fail("a name was expected");
    return root;
}

#include "Layout.h"

#include <cctype>
#include <stdexcept>

namespace {

class TParser {
public:
    explicit TParser(std::string_view text) : FText(text) {}

    TLayoutObject Document()
    {
        TLayoutObject root = Object();
        SkipSpace();
        if (FPos != FText.size())
            Fail("text after the last 'end'");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("layout line " + std::to_string(FLine) + ": " + what);
    }

    void SkipSpace()
    {
        while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) {
            if (FText[FPos] == '\n')
                ++FLine;
            ++FPos;
        }
    }

    bool AtWordChar() const
    {
        if (FPos >= FText.size())
            return false;
        const unsigned char c = static_cast<unsigned char>(FText[FPos]);
        return std::isalnum(c) || c == '_' || c == '.';
    }

    std::string Word()
    {
        SkipSpace();
        const std::size_t start = FPos;
        while (AtWordChar())
            ++FPos;
        if (start == FPos)
            Fail("a name was expected");
        return std::string(FText.substr(start, FPos - start));
    }

    void Expect(char c)
    {
        SkipSpace();
        if (FPos >= FText.size() || FText[FPos] != c)
            Fail(std::string("'") + c + "' was expected");
        ++FPos;
    }

    TLayoutObject Object()
    {
        SkipSpace();
        TLayoutObject object;
        object.Line = FLine;
        if (Word() != "object")
            Fail("'object' was expected");
        object.Name = Word();
        Expect(':');
        object.ClassName = Word();
        for (;;) {
            SkipSpace();
            const std::size_t mark = FPos;
            const int markLine = FLine;
            const std::string word = Word();
            if (word == "end")
                return object;
            if (word == "object") {
                FPos = mark;
                FLine = markLine;
                object.Children.push_back(Object());
                continue;
            }
            TLayoutProperty property{word, {}, FLine};
            Expect('=');
            property.Value = Value();
            object.Properties.push_back(std::move(property));
        }
    }

    TLayoutValue Value()
    {
        SkipSpace();
        if (FPos >= FText.size())
            Fail("a value was expected");
        TLayoutValue value;
        const char c = FText[FPos];
        if (c == '\'') {
            value.Kind = TLayoutValue::TKind::String;
            value.Text = String();
        } else if (c == '[') {
            value.Kind = TLayoutValue::TKind::Set;
            ++FPos;
            SkipSpace();
            while (FPos < FText.size() && FText[FPos] != ']') {
                value.Items.push_back(Word());
                SkipSpace();
                if (FPos < FText.size() && FText[FPos] == ',')
                    ++FPos;
            }
            Expect(']');
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            value.Kind = TLayoutValue::TKind::Integer;
            const bool negative = c == '-';
            if (negative)
                ++FPos;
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

    // 'text', with '' standing for one quote.
    std::string String()
    {
        std::string text;
        ++FPos;
        for (;;) {
            if (FPos >= FText.size() || FText[FPos] == '\n')
                Fail("unterminated string");
            const char c = FText[FPos++];
            if (c != '\'') {
                text += c;
            } else if (FPos < FText.size() && FText[FPos] == '\'') {
                text += '\'';
                ++FPos;
            } else {
                return text;
            }
        }
    }

    std::string_view FText;
    std::size_t FPos = 0;
    int FLine = 1;
};

} // namespace

bool TLayoutValue::IsTrue() const
{
    if (Kind == TKind::Identifier && (Text == "True" || Text == "False"))
        return Text == "True";
    throw std::runtime_error("True or False was expected");
}

TLayoutObject ParseLayout(std::string_view text)
{
    return TParser(text).Document();
}

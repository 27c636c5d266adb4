#pragma once
#include <string>
#include <string_view>
#include <vector>

// A form layout as text, in the shape of a form file:
//
//   object frmMain: TfrmMain
//     Caption = 'Quorvane'
//     Font.Style = [fsBold]
//     OnCreate = FormCreate
//     object pnlMain: TPanel
//       Left = 0
//     end
//   end
//
// Parsing knows nothing of windows; TLayoutReader turns the tree into components.

struct TLayoutValue {
    enum class TKind { Integer, String, Identifier, Set };
    TKind Kind = TKind::Integer;
    int Integer = 0;
    std::string Text;               // String and Identifier
    std::vector<std::string> Items; // Set

    bool IsTrue() const; // the identifier True or False; throws for anything else
};

struct TLayoutProperty {
    std::string Name;
    TLayoutValue Value;
    int Line = 0;
};

struct TLayoutObject {
    std::string Name;
    std::string ClassName;
    std::vector<TLayoutProperty> Properties;
    std::vector<TLayoutObject> Children;
    int Line = 0;
};

// Throws std::runtime_error("layout line N: ...") on malformed text.
TLayoutObject ParseLayout(std::string_view text);

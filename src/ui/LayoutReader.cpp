/*
 * Builds a component tree from a parsed layout in passes. Read first gathers every object name,
 * then ReadObject makes the components depth first while Apply sets their properties, putting off
 * those whose value is one of the gathered names. The put-off ones follow, then Loaded and the
 * field bindings. FLine tracks the line being worked on, for Fail to report. The lists are not
 * emptied between calls, so use a new reader for each layout.
 */
#include "LayoutReader.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Menus.h"
#include "StdCtrls.h"

#include <algorithm>
#include <stdexcept>

namespace {
using TKind = TLayoutValue::TKind;

constexpr TComponentClass kStandardClasses[] = {
    ClassOf<TPanel>("TPanel"),           ClassOf<TLabel>("TLabel"),   ClassOf<TImage>("TImage"),
    ClassOf<TPopupMenu>("TPopupMenu"),   ClassOf<TMenuItem>("TMenuItem"), ClassOf<TTimer>("TTimer"),
    ClassOf<TOpenDialog>("TOpenDialog"), ClassOf<TButton>("TButton"), ClassOf<TEdit>("TEdit"),
    ClassOf<TBevel>("TBevel"),           ClassOf<TGauge>("TGauge"),
};
} // namespace

TLayoutReader::TLayoutReader(TComponent& root, const TEventTable& events,
                             std::span<const TComponentClass> moreClasses)
    : FRoot(root), FEvents(events), FMoreClasses(moreClasses)
{
}

void TLayoutReader::Fail(const std::string& what) const
{
    throw std::runtime_error("layout line " + std::to_string(FLine) + ": " + what);
}

void TLayoutReader::CollectNames(const TLayoutObject& object)
{
    FNames.push_back(object.Name);
    for (const auto& child : object.Children)
        CollectNames(child);
}

void TLayoutReader::Read(const TLayoutObject& layout)
{
    // Must come first: a property may name an object written further down, and Apply can tell only
    // from the full list.
    CollectNames(layout);
    FRoot.SetName(layout.Name);
    ReadObject(FRoot, layout);
    // The fixups point into `layout`, which therefore has to stay unchanged until this loop is
    // done.
    for (const auto& fixup : FFixups) {
        FLine = fixup.Property->Line;
        fixup.Component->SetProperty(fixup.Property->Name, fixup.Property->Value, *this);
    }
    // FRead is in the order of creation, so a parent is Loaded() before its children.
    for (TComponent* component : FRead)
        component->Loaded();
    for (const auto& [name, bind] : FEvents.Fields)
        bind(FRoot);
}

void TLayoutReader::ReadObject(TComponent& component, const TLayoutObject& object)
{
    FRead.push_back(&component);
    for (const auto& property : object.Properties)
        Apply(component, property);
    for (const auto& child : object.Children) {
        FLine = child.Line;
        const TComponentClass* cls = nullptr;
        for (const auto classes : {std::span<const TComponentClass>(kStandardClasses), FMoreClasses})
            for (const TComponentClass& c : classes)
                if (!cls && child.ClassName == c.Name)
                    cls = &c;
        if (!cls)
            Fail("unknown class " + child.ClassName);
        TComponent* made = FRoot.Insert(cls->Create(&FRoot));
        made->SetName(child.Name);
        // The parent is set before the properties are read, because a setter may depend on it:
        // TMenuItem::SetChecked looks for siblings through its parent.
        made->SetParentComponent(&component);
        ReadObject(*made, child);
    }
}

void TLayoutReader::Apply(TComponent& component, const TLayoutProperty& property)
{
    FLine = property.Line;
    const bool reference = property.Value.Kind == TKind::Identifier &&
                           std::find(FNames.begin(), FNames.end(), property.Value.Text) != FNames.end();
    // The test is on the value alone, not on what the property expects: any identifier equal to an
    // object's name waits for the second pass.
    if (reference) {
        FFixups.push_back({&component, &property});
        return;
    }
    try {
        component.SetProperty(property.Name, property.Value, *this);
    } catch (const std::exception& e) {
        // Errors from this reader already carry the line number and pass unchanged; others, such
        // as the one from TLayoutValue::IsTrue, get it here.
        if (std::string_view(e.what()).starts_with("layout line"))
            throw;
        Fail(e.what());
    }
}

TComponent* TLayoutReader::FindByName(const std::string& name) const
{
    // The root is compared by its own name first, so a property can refer to the form itself.
    return name == FRoot.Name() ? &FRoot : FRoot.FindComponent(name);
}

// Returns the same object it was given, so the references the accessors below hand out live as
// long as the layout value.
const TLayoutValue& TLayoutReader::Expect(const TLayoutValue& value, TLayoutValue::TKind kind, const char* what) const
{
    if (value.Kind != kind)
        Fail(std::string(what) + " was expected");
    return value;
}

int TLayoutReader::Integer(const TLayoutValue& value) const { return Expect(value, TKind::Integer, "a number").Integer; }
const std::string& TLayoutReader::String(const TLayoutValue& value) const
{
    return Expect(value, TKind::String, "a quoted text").Text;
}
const std::string& TLayoutReader::Identifier(const TLayoutValue& value) const
{
    return Expect(value, TKind::Identifier, "a name").Text;
}
const std::vector<std::string>& TLayoutReader::Set(const TLayoutValue& value) const
{
    return Expect(value, TKind::Set, "a set [..]").Items;
}

// The order of `names` is the result: with {"a", "b", "c"}, b gives 1. Callers that cast it to an
// enum must list the names in the enum's order. Case matters.
int TLayoutReader::Choice(const TLayoutValue& value, std::initializer_list<const char*> names) const
{
    const std::string& name = Identifier(value);
    for (auto it = names.begin(); it != names.end(); ++it)
        if (name == *it)
            return static_cast<int>(it - names.begin());
    Fail("unknown value " + name);
}

#include "LayoutReader.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Menus.h"
#include "StdCtrls.h"

#include <algorithm>
#include <stdexcept>

std::span<const TComponentClass> StandardClasses()
{
    static const TComponentClass kClasses[] = {
        ClassOf<TPanel>("TPanel"),         ClassOf<TLabel>("TLabel"),
        ClassOf<TImage>("TImage"),         ClassOf<TPopupMenu>("TPopupMenu"),
        ClassOf<TMenuItem>("TMenuItem"),   ClassOf<TTimer>("TTimer"),
        ClassOf<TOpenDialog>("TOpenDialog"), ClassOf<TButton>("TButton"),
        ClassOf<TEdit>("TEdit"),           ClassOf<TBevel>("TBevel"),
        ClassOf<TGauge>("TGauge"),
    };
    return kClasses;
}

TLayoutReader::TLayoutReader(TComponent& root, const TEventTable& events, std::vector<TComponentClass> classes)
    : FRoot(root), FEvents(events), FClasses(std::move(classes))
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
    CollectNames(layout);
    FRoot.SetName(layout.Name);
    ReadObject(FRoot, layout);
    for (const auto& fixup : FFixups) {
        FLine = fixup.Property->Line;
        fixup.Component->SetProperty(fixup.Property->Name, fixup.Property->Value, *this);
    }
    for (TComponent* component : FRead) {
        component->SetLoading(false);
        component->Loaded();
    }
}

void TLayoutReader::ReadObject(TComponent& component, const TLayoutObject& object)
{
    FRead.push_back(&component);
    component.SetLoading(true);
    for (const auto& property : object.Properties)
        Apply(component, property);
    for (const auto& child : object.Children) {
        FLine = child.Line;
        const auto cls = std::find_if(FClasses.begin(), FClasses.end(),
                                      [&](const TComponentClass& c) { return child.ClassName == c.Name; });
        if (cls == FClasses.end())
            Fail("unknown class " + child.ClassName);
        TComponent* made = FRoot.Insert(cls->Create(&FRoot));
        made->SetName(child.Name);
        made->SetParentComponent(&component);
        ReadObject(*made, child);
    }
}

void TLayoutReader::Apply(TComponent& component, const TLayoutProperty& property)
{
    FLine = property.Line;
    const bool reference = property.Value.Kind == TLayoutValue::TKind::Identifier &&
                           std::find(FNames.begin(), FNames.end(), property.Value.Text) != FNames.end();
    if (reference) {
        FFixups.push_back({&component, &property});
        return;
    }
    try {
        component.SetProperty(property.Name, property.Value, *this);
    } catch (const std::exception& e) {
        if (std::string_view(e.what()).starts_with("layout line"))
            throw;
        Fail(e.what());
    }
}

TComponent* TLayoutReader::FindByName(const std::string& name) const
{
    return name == FRoot.Name() ? &FRoot : FRoot.FindComponent(name);
}

int TLayoutReader::Integer(const TLayoutValue& value) const
{
    if (value.Kind != TLayoutValue::TKind::Integer)
        Fail("a number was expected");
    return value.Integer;
}

const std::string& TLayoutReader::String(const TLayoutValue& value) const
{
    if (value.Kind != TLayoutValue::TKind::String)
        Fail("a quoted text was expected");
    return value.Text;
}

const std::string& TLayoutReader::Identifier(const TLayoutValue& value) const
{
    if (value.Kind != TLayoutValue::TKind::Identifier)
        Fail("a name was expected");
    return value.Text;
}

const std::vector<std::string>& TLayoutReader::Set(const TLayoutValue& value) const
{
    if (value.Kind != TLayoutValue::TKind::Set)
        Fail("a set [..] was expected");
    return value.Items;
}

namespace {
template <typename Map>
typename Map::mapped_type Lookup(const Map& map, const std::string& name, const char* kind, auto fail)
{
    const auto it = map.find(name);
    if (it == map.end())
        fail(std::string("no ") + kind + " handler " + name);
    return it->second;
}
} // namespace

TNotifyEvent TLayoutReader::Notify(const TLayoutValue& value) const
{
    return Lookup(FEvents.Notify, Identifier(value), "notify", [this](const std::string& w) { Fail(w); });
}

TMouseEvent TLayoutReader::Mouse(const TLayoutValue& value) const
{
    return Lookup(FEvents.Mouse, Identifier(value), "mouse", [this](const std::string& w) { Fail(w); });
}

TMouseMoveEvent TLayoutReader::MouseMove(const TLayoutValue& value) const
{
    return Lookup(FEvents.MouseMove, Identifier(value), "mouse-move", [this](const std::string& w) { Fail(w); });
}

TCloseQueryEvent TLayoutReader::CloseQuery(const TLayoutValue& value) const
{
    return Lookup(FEvents.CloseQuery, Identifier(value), "close-query", [this](const std::string& w) { Fail(w); });
}

#pragma once
#include "Controls.h"
#include "Layout.h"

#include <map>
#include <memory>
#include <span>

using TCloseQueryEvent = std::function<void(TComponent* sender, bool& canClose)>;

// The handlers a form offers its layout, by name.
struct TEventTable {
    std::map<std::string, TNotifyEvent> Notify;
    std::map<std::string, TMouseEvent> Mouse;
    std::map<std::string, TMouseMoveEvent> MouseMove;
    std::map<std::string, TCloseQueryEvent> CloseQuery;
};

// A class a layout may name, and how to make one.
struct TComponentClass {
    const char* Name;
    std::unique_ptr<TComponent> (*Create)(TComponent* owner);
};

template <typename T>
constexpr TComponentClass ClassOf(const char* name)
{
    return {name, [](TComponent* owner) -> std::unique_ptr<TComponent> { return std::make_unique<T>(owner); }};
}

// The standard classes: TPanel, TLabel, TImage, TPopupMenu, TMenuItem, TTimer, TOpenDialog.
std::span<const TComponentClass> StandardClasses();

// Builds `root`'s components from a layout: each object is made, owned by
// the root, placed under its parent object and given its properties in the
// order written. Properties that name another component are set once every
// component exists, in the order written; then every component is Loaded().
class TLayoutReader {
public:
    TLayoutReader(TComponent& root, const TEventTable& events, std::vector<TComponentClass> classes);
    void Read(const TLayoutObject& layout);

    int Integer(const TLayoutValue& value) const;
    const std::string& String(const TLayoutValue& value) const;
    const std::string& Identifier(const TLayoutValue& value) const;
    const std::vector<std::string>& Set(const TLayoutValue& value) const;
    TNotifyEvent Notify(const TLayoutValue& value) const;
    TMouseEvent Mouse(const TLayoutValue& value) const;
    TMouseMoveEvent MouseMove(const TLayoutValue& value) const;
    TCloseQueryEvent CloseQuery(const TLayoutValue& value) const;

    template <typename T>
    T* Reference(const TLayoutValue& value) const
    {
        T* found = dynamic_cast<T*>(FindByName(Identifier(value)));
        if (!found)
            Fail(value.Text + " does not name a component of the right kind");
        return found;
    }

private:
    struct TFixup {
        TComponent* Component;
        const TLayoutProperty* Property;
    };
    void CollectNames(const TLayoutObject& object);
    void ReadObject(TComponent& component, const TLayoutObject& object);
    void Apply(TComponent& component, const TLayoutProperty& property);
    TComponent* FindByName(const std::string& name) const;
    [[noreturn]] void Fail(const std::string& what) const;

    TComponent& FRoot;
    const TEventTable& FEvents;
    std::vector<TComponentClass> FClasses;
    std::vector<std::string> FNames;
    std::vector<TFixup> FFixups;
    std::vector<TComponent*> FRead;
    int FLine = 0;
};

#pragma once
#include "Controls.h"
#include "Layout.h"

#include <any>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <type_traits>

using TCloseQueryEvent = std::function<void(TComponent* sender, bool& canClose)>;

// What a form offers its layout, by name: its handlers (a TNotifyEvent,
// TMouseEvent, ...), and its fields, each given the component of its name
// and kind once every component is made.
struct TEventTable {
    std::map<std::string, std::any> Handlers;
    std::map<std::string, std::function<void(TComponent& root)>> Fields;
};

// Fills a form's table from its members, under the members' own names
// (QV_BIND): a name the code misspells does not build, and one the layout
// lacks fails as the form is built, in the test that builds every form.
template <typename Form>
class TBinder {
public:
    TBinder(Form* form, TEventTable& table) : FForm(form), FTable(table) {}

    template <typename T>
    void operator()(const std::string& name, T* Form::*field)
    {
        FTable.Fields[name] = [form = FForm, field, name](TComponent& root) { form->*field = root.Component<T>(name); };
    }
    template <typename... Args>
    void operator()(const std::string& name, void (Form::*method)(TComponent*, Args...))
    {
        FTable.Handlers[name] = std::function<void(TComponent*, Args...)>(
            [form = FForm, method](TComponent* sender, Args... args) { (form->*method)(sender, args...); });
    }

private:
    Form* FForm;
    TEventTable& FTable;
};

// Binds the member of the form whose constructor or method this is, by its name.
#define QV_BIND(binder, member) binder(#member, &std::remove_cvref_t<decltype(*this)>::member)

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

// Builds `root`'s components from a layout: each object is made, owned by
// the root, placed under its parent object and given its properties in the
// order written. Properties that name another component are set once every
// component exists, in the order written; then every component is Loaded()
// and the root's fields are bound. Only values are stored: no window is made.
class TLayoutReader {
public:
    // Knows the standard classes (TPanel, TLabel, TImage, ...) and `moreClasses`.
    TLayoutReader(TComponent& root, const TEventTable& events, std::span<const TComponentClass> moreClasses);
    void Read(const TLayoutObject& layout);

    int Integer(const TLayoutValue& value) const;
    const std::string& String(const TLayoutValue& value) const;
    const std::string& Identifier(const TLayoutValue& value) const;
    const std::vector<std::string>& Set(const TLayoutValue& value) const;
    // Which of `names` the identifier is, by its index.
    int Choice(const TLayoutValue& value, std::initializer_list<const char*> names) const;
    // The handler the value names, of the kind that `Event` is.
    template <typename Event = TNotifyEvent>
    Event Handler(const TLayoutValue& value, const char* kind = "notify") const
    {
        const auto it = FEvents.Handlers.find(Identifier(value));
        const Event* found = it == FEvents.Handlers.end() ? nullptr : std::any_cast<Event>(&it->second);
        if (!found)
            Fail(std::string("no ") + kind + " handler " + value.Text);
        return *found;
    }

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
    const TLayoutValue& Expect(const TLayoutValue& value, TLayoutValue::TKind kind, const char* what) const;

    TComponent& FRoot;
    const TEventTable& FEvents;
    std::span<const TComponentClass> FMoreClasses;
    std::vector<std::string> FNames;
    std::vector<TFixup> FFixups;
    std::vector<TComponent*> FRead;
    int FLine = 0;
};

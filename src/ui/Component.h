#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TApplication;
class TComponent;
class TLayoutReader;
struct TLayoutValue;

// Events are callables bound to an object, called with the sending component.
using TNotifyEvent = std::function<void(TComponent* sender)>;

// The base of everything a layout can hold: it has a name and an owner, and
// it owns (and frees, last first) the components created with it as owner.
class TComponent {
public:
    explicit TComponent(TComponent* owner) : FOwner(owner) {}
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }

    // Takes ownership of `component`, whose owner must be this.
    template <typename T>
    T* Insert(std::unique_ptr<T> component)
    {
        T* raw = component.get();
        FComponents.push_back(std::move(component));
        return raw;
    }
    TComponent* FindComponent(std::string_view name) const;
    // The named component as a T; throws when there is none of that kind.
    template <typename T>
    T* Component(std::string_view name) const
    {
        T* found = dynamic_cast<T*>(FindComponent(name));
        if (!found)
            MissingComponent(name);
        return found;
    }

    // The application at the top of the owner chain, or null.
    TApplication* Application();

    // Called by the layout reader: the component's place in the layout's tree.
    virtual void SetParentComponent(TComponent* parent);
    // Applies one layout property; throws for a property the class lacks.
    virtual void SetProperty(const std::string& name, const TLayoutValue& value,
                             TLayoutReader& reader);
    // All properties of the layout are set and references resolved.
    virtual void Loaded() {}
    // The windows of the form that owns it have been made.
    virtual void WindowsCreated() {}
    // Runs while the whole object still exists, just before it is freed.
    virtual void BeforeDestruction() {}

protected:
    const std::vector<std::unique_ptr<TComponent>>& Components() const { return FComponents; }
    void DestroyComponents();
    [[noreturn]] void UnknownProperty(const std::string& name) const;

private:
    [[noreturn]] void MissingComponent(std::string_view name) const;

    TComponent* FOwner;
    std::string FName;
    std::vector<std::unique_ptr<TComponent>> FComponents;
};

// Creates a T owned by `owner`.
template <typename T, typename... Args>
T* CreateComponent(TComponent* owner, Args&&... args)
{
    return owner->Insert(std::make_unique<T>(owner, std::forward<Args>(args)...));
}

// For catch blocks at the edge of a window procedure or event: shows the
// error in the application's error box. Exceptions never cross into Windows.
void HandleException(TComponent* source) noexcept;

// Runs `call`; what it throws goes to the error box.
template <typename Call>
void Guarded(TComponent* source, Call&& call) noexcept
{
    try {
        call();
    } catch (...) {
        HandleException(source);
    }
}
